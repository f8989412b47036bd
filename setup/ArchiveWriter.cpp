/*
 * Places archive entries under a destination descriptor by opening each folder of an entry's path
 * from the previous one with FolderTree::openFolder, and makes missing folders when asked. Each
 * file is created with O_EXCL after whatever stood at its name is removed, filled through the
 * archive's reader, and then given its entry's mode. Folders get kFolderMode through fchmod, so
 * the umask does not change it. The writer records what it creates: each file and link, and of
 * each call's new folders only the outermost, so that removeWritten can undo a failed unpacking.
 */
#include "ArchiveWriter.h"

#include "FolderTree.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kFolderMode = 0755;

// Retries a write interrupted by a signal. A write that returns 0 counts as a failure, so the loop
// cannot spin without progress.
bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Folders of the tree that an earlier unpacking left read-only are made writable for
// their owner, so that what stood there can be replaced.
void makeWritable(int folder)
{
    struct stat status;
    // Acts only on a folder owned by the effective user that lacks some owner bit. For example,
    // 0555 becomes 0755, and masking with 07777 keeps any special bits.
    if (::fstat(folder, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU && status.st_uid == ::geteuid())
        ::fchmod(folder, (status.st_mode & 07777) | S_IRWXU);
}

ArchiveWriter::Result notCreated()
{
    // Must run right after the failing call, before anything else can change errno.
    return {ArchiveWriter::NotCreated, errno};
}

} // namespace

UniqueFd ArchiveWriter::openParent(const QByteArrayList& parts, bool create)
{
    // A duplicate is taken so that moving later folders into folder never closes the destination
    // descriptor.
    UniqueFd folder(::dup(destination));
    bool madeOne = false;
    // The last part is the entry itself, so the walk stops one part short. When any open fails,
    // the loop ends and the invalid descriptor is returned.
    for (qsizetype i = 0; folder.isValid() && i + 1 < parts.size(); ++i) {
        const QByteArray& name = parts.at(i);
        UniqueFd next = FolderTree::openFolder(folder.get(), name);
        const bool made =
            !next.isValid() && errno == ENOENT && create && ::mkdirat(folder.get(), name.constData(), kFolderMode) == 0;
        if (made) {
            // Only the first folder this call makes is recorded, because removing it takes the
            // deeper ones with it. For a/b/c/f where only a exists, [a, b] is recorded.
            if (!madeOne)
                madeFolders.append(parts.mid(0, i + 1));
            madeOne = true;
            next = FolderTree::openFolder(folder.get(), name);
            if (next.isValid())
                ::fchmod(next.get(), kFolderMode);
        } else if (create && next.isValid()) {
            // An existing folder on the way is made writable for its owner, so entries beneath it
            // can be created or replaced.
            makeWritable(next.get());
        }
        folder = std::move(next);
    }
    return folder;
}

ArchiveWriter::Result ArchiveWriter::makeFolder(const QByteArrayList& parts, bool parents)
{
    // Tells whether openParent already recorded an outer folder, which would make recording this
    // one redundant.
    const qsizetype madeBefore = madeFolders.size();
    const UniqueFd parent = openParent(parts, parents);
    if (!parent.isValid())
        return notCreated();
    const char* name = parts.last().constData();
    bool made = ::mkdirat(parent.get(), name, kFolderMode) == 0;
    if (!made && errno != EEXIST)
        return notCreated();
    UniqueFd folder = FolderTree::openFolder(parent.get(), parts.last());
    // The open fails on a name that exists but is no folder, such as a file or a link.
    if (!folder.isValid() && !made) {
        // Something else stands there: it makes way for the folder.
        if (!FolderTree::removeEntry(parent.get(), parts.last()) || ::mkdirat(parent.get(), name, kFolderMode) != 0)
            return notCreated();
        made = true;
        folder = FolderTree::openFolder(parent.get(), parts.last());
    }
    // Recorded only when openParent made no folder on the way, which would already cover this one.
    if (made && madeFolders.size() == madeBefore)
        madeFolders.append(parts);
    // An existing folder gets the mode only with parents, matching the promise in the header.
    if (folder.isValid() && (made || parents))
        ::fchmod(folder.get(), kFolderMode);
    return {Written};
}

ArchiveWriter::Result ArchiveWriter::writeFile(ZipArchive& archive, const ArchiveEntry& entry, bool parents)
{
    const UniqueFd parent = openParent(entry.parts, parents);
    const char* name = entry.parts.last().constData();
    // The name is cleared first because O_EXCL fails on anything that still stands there.
    if (!parent.isValid() || !FolderTree::removeEntry(parent.get(), entry.parts.last()))
        return notCreated();
    // The file stays at 0600 while it is filled; its entry's mode is applied only after all its
    // data are in.
    const UniqueFd file(::openat(parent.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isValid())
        return notCreated();
    int writeError = 0;
    const ZipEntryReader::Result read = archive.read(entry, [&file, &writeError](const char* data, qsizetype size) {
        const bool written = writeAll(file.get(), data, size);
        writeError = written ? 0 : errno;
        return written;
    });
    // A failed sink means a write failed, reported with that write's errno. Any other incomplete
    // read means the data failed their checks. In both cases the partial file is unlinked.
    if (read != ZipEntryReader::Complete) {
        ::unlinkat(parent.get(), name, 0);
        return {read == ZipEntryReader::SinkFailed ? NotCreated : Damaged, writeError};
    }
    // Recorded only once complete; a failed file has already been unlinked above.
    madeFiles.append(entry.parts);
    return {::fchmod(file.get(), entry.stored.permissions()) == 0 ? Written : WrittenWithoutMode};
}

ArchiveWriter::Result ArchiveWriter::makeLink(const QByteArrayList& parts, const QByteArray& target)
{
    // Links always get their parent folders made, unlike files and folders whose callers choose.
    const UniqueFd parent = openParent(parts, true);
    if (!parent.isValid() || !FolderTree::removeEntry(parent.get(), parts.last())
        || ::symlinkat(target.constData(), parent.get(), parts.last().constData()) != 0)
        return notCreated();
    madeFiles.append(parts);
    return {Written};
}

void ArchiveWriter::removeWritten()
{
    // Files and links go first because some lie in folders that existed before and are not removed
    // below.
    for (const QByteArrayList& parts : std::as_const(madeFiles)) {
        const UniqueFd parent = openParent(parts, false);
        if (parent.isValid())
            ::unlinkat(parent.get(), parts.last().constData(), 0);
    }
    // The folders go with whatever they hold, the ones made last first.
    for (qsizetype i = madeFolders.size() - 1; i >= 0; --i) {
        const UniqueFd parent = openParent(madeFolders.at(i), false);
        if (parent.isValid())
            FolderTree::removeEntry(parent.get(), madeFolders.at(i).last());
    }
    madeFiles.clear();
    madeFolders.clear();
}
