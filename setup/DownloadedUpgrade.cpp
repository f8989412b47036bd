/*
 * Opens the upgrade folder without following a link and uses it only when the effective user owns
 * it and neither group nor others may write to it. The archive and its check file are then opened
 * by name inside that descriptor, and their stat results are kept. When any of the three is
 * untrusted, untrusted holds its path and every descriptor is dropped, so later calls find nothing
 * valid. digestMatches hashes the opened archive, and removeArchive unlinks the name only while it
 * still leads to the same device and inode.
 */
#include "DownloadedUpgrade.h"

#include "PlatformProbes.h"
#include "RegularFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A digest and the blanks around it; a longer check file is not one.
constexpr qint64 kMaxCheckFileBytes = 65536;

// Belongs to this user and no one else may write to it. A link's own mode means nothing.
bool isOwnUnshared(const struct stat& status)
{
    // A link's permission bits are not used by the system, so only its owner is checked.
    return status.st_uid == ::geteuid() && (S_ISLNK(status.st_mode) || (status.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

DownloadedUpgrade::DownloadedUpgrade(const QString& archivePath)
{
    const QFileInfo info(archivePath);
    folderFd =
        UniqueFd(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat folderStatus;
    if (!folderFd.isValid() || ::fstat(folderFd.get(), &folderStatus) != 0 || !isOwnUnshared(folderStatus)) {
        untrusted = info.path();
        folderFd.reset();
        return;
    }
    archiveName = QFile::encodeName(info.fileName());
    archiveEntry = openEntry(folderFd.get(), archiveName);
    const QString checkPath = checkFilePathFor(archivePath);
    checkEntry = openEntry(folderFd.get(), QFile::encodeName(QFileInfo(checkPath).fileName()));
    // The archive is judged before the check file, so only the first untrusted path is reported.
    if (!isTrusted(archiveEntry))
        untrusted = archivePath;
    else if (!isTrusted(checkEntry))
        untrusted = checkPath;
    if (!untrusted.isEmpty()) {
        archiveEntry = Entry();
        checkEntry = Entry();
        folderFd.reset();
    }
}

DownloadedUpgrade::Entry DownloadedUpgrade::openEntry(int folder, const QByteArray& name)
{
    Entry entry;
    entry.fd = openRegularFileAt(folder, name, LinkAtName::Refuse, entry.status);
    // A name holding a link, a folder or another non-regular file is still present, and its status
    // then comes from fstatat, so the ownership check covers it too.
    entry.present = entry.fd.isValid() || ::fstatat(folder, name.constData(), &entry.status, AT_SYMLINK_NOFOLLOW) == 0;
    return entry;
}

bool DownloadedUpgrade::isTrusted(const Entry& entry)
{
    // A missing name counts as trusted, but digestMatches then fails because its descriptor is not
    // valid.
    return !entry.present || isOwnUnshared(entry.status);
}

bool DownloadedUpgrade::digestMatches() const
{
    if (!archiveEntry.fd.isValid() || !checkEntry.fd.isValid())
        return false;
    const QString expected =
        QString::fromLocal8Bit(readSmallRegularFile(checkEntry.fd.get(), kMaxCheckFileBytes)).trimmed();
    QCryptographicHash digest(QCryptographicHash::Sha1);
    const bool read = readPieces(archiveEntry.fd.get(), [&digest](const char* data, qsizetype size) {
        digest.addData(QByteArrayView(data, size));
        return true;
    });
    return read && !expected.isEmpty()
           && expected.compare(QString::fromLatin1(digest.result().toHex()), Qt::CaseInsensitive) == 0;
}

void DownloadedUpgrade::removeArchive() const
{
    struct stat named;
    // When the download was untrusted, present is false, so nothing is removed. The comparison is
    // with the device and inode found in the constructor, so a file renamed over the name
    // meanwhile stays.
    if (archiveEntry.present && ::fstatat(folderFd.get(), archiveName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(named, archiveEntry.status))
        ::unlinkat(folderFd.get(), archiveName.constData(), 0);
}
