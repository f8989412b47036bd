/*
 * Opens a file for reading only after its status shows a regular file at the name, and reads it
 * through readPieces; readSmallRegularFile stops the read once the content passes its limit.
 */
#include "RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype kPieceBytes = 256 * 1024;

} // namespace

UniqueFd openRegularFileAt(int folder, const QByteArray& name, LinkAtName link, struct stat& status)
{
    const bool refuseLink = link == LinkAtName::Refuse;
    struct stat seen;
    // With Refuse this is the status of a link itself, so a link at the name fails S_ISREG and is
    // reported as ELOOP.
    if (::fstatat(folder, name.constData(), &seen, refuseLink ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return UniqueFd();
    if (!S_ISREG(seen.st_mode)) {
        errno = S_ISLNK(seen.st_mode) ? ELOOP : EINVAL;
        return UniqueFd();
    }
    // O_NONBLOCK keeps the open from waiting when a named pipe takes the name between the look and
    // the open; the identity check below then rejects it.
    UniqueFd fd(::openat(folder, name.constData(),
                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (refuseLink ? O_NOFOLLOW : 0)));
    if (!fd.isValid())
        return fd;
    // Something put at the name since it was looked at is not taken for it.
    if (::fstat(fd.get(), &status) != 0 || status.st_dev != seen.st_dev || status.st_ino != seen.st_ino) {
        errno = EINVAL;
        return UniqueFd();
    }
    return fd;
}

UniqueFd openRegularFile(const QString& path, LinkAtName link, struct stat& status)
{
    return openRegularFileAt(AT_FDCWD, QFile::encodeName(path), link, status);
}

bool isRegularFile(const QString& path)
{
    struct stat status;
    return openRegularFile(path, LinkAtName::Follow, status).isValid();
}

QByteArray readSmallRegularFile(const QString& path, qint64 maxBytes)
{
    struct stat status;
    const UniqueFd fd = openRegularFile(path, LinkAtName::Follow, status);
    return fd.isValid() ? readSmallRegularFile(fd.get(), maxBytes) : QByteArray();
}

QByteArray readSmallRegularFile(int fd, qint64 maxBytes)
{
    // Not null, also for an empty file.
    QByteArray content("");
    const bool read = readPieces(fd, [&content, maxBytes](const char* data, qsizetype size) {
        content.append(data, size);
        // Returning false once the content passes maxBytes ends the read, so at most one piece
        // beyond the limit is held; a file of exactly maxBytes bytes still reads whole.
        return content.size() <= maxBytes;
    });
    return read ? content : QByteArray();
}

bool readPieces(int fd, const std::function<bool(const char* data, qsizetype size)>& sink)
{
    QByteArray buffer(kPieceBytes, Qt::Uninitialized);
    for (off_t offset = 0;;) {
        // pread reads at an explicit offset, so the descriptor's own position neither matters nor
        // moves.
        const ssize_t got = ::pread(fd, buffer.data(), size_t(buffer.size()), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!sink(buffer.constData(), got))
            return false;
        offset += got;
    }
}
