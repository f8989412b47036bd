/*
 * Opens a zip archive from a path or from a descriptor the caller keeps, then reads and checks its
 * central directory. Both paths end in readDirectory, which splits each stored name into parts.
 * Only when the directory reads whole does it create the entry reader over the same QFile, so read
 * on any other status returns Unreadable.
 */
#include "ZipArchive.h"

#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

ZipArchive::ZipArchive(const QString& path)
{
    openStatus = open(path);
}

ZipArchive::ZipArchive(int fd)
{
    openStatus = open(fd);
}

ZipArchive::~ZipArchive() = default;

ZipArchive::Status ZipArchive::open(const QString& path)
{
    if (path.startsWith(QStringLiteral(":/"))) {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            return Missing;
        return readDirectory();
    }
    struct stat status;
    const UniqueFd fd = openRegularFile(path, LinkAtName::Follow, status);
    if (!fd.isValid()) {
        // errno is the one left by the failed open. A missing path or parent gives Missing, EINVAL
        // from openRegularFile is taken as not a regular file, and anything else is Unreadable.
        if (errno == ENOENT || errno == ENOTDIR)
            return Missing;
        return errno == EINVAL ? NotRegularFile : Unreadable;
    }
    return open(fd.get());
}

ZipArchive::Status ZipArchive::open(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return NotRegularFile;
    // A descriptor of its own, closed with the file: the caller's stays open.
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.isValid()
        || !file.open(own.get(), QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return Unreadable;
    // The QFile now closes the duplicate, so the UniqueFd must give it up or it would be closed
    // twice.
    own.release();
    return readDirectory();
}

ZipArchive::Status ZipArchive::readDirectory()
{
    directory = ZipCentralDirectory::read(file);
    if (directory.status == ZipCentralDirectory::NotAnArchive)
        return NotAnArchive;
    if (directory.status != ZipCentralDirectory::Read)
        return Unreadable;
    for (const ZipDirectoryEntry& stored : std::as_const(directory.entries)) {
        ArchiveEntry entry{stored, {}};
        // For example, "./app//bin/" gives the parts app and bin, while "./" gives none.
        const QByteArrayList parts = stored.name.split('/');
        for (const QByteArray& part : parts) {
            if (!part.isEmpty() && part != ".")
                entry.parts.append(part);
        }
        archiveEntries.append(entry);
    }
    reader = std::make_unique<ZipEntryReader>(file, directory);
    return Opened;
}

ZipEntryReader::Result ZipArchive::read(const ArchiveEntry& entry, const ZipEntryReader::Sink& sink)
{
    if (!reader)
        return ZipEntryReader::Unreadable;
    return reader->read(entry.stored, sink);
}
