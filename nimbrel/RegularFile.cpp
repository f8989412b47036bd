/*
 * Opens files only when they are regular: the open itself cannot block, and anything else fails
 * with errno set.
 */
#include "RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nimbrel {

namespace RegularFile {

UniqueFd openAt(int folder, const char* path, int flags, struct stat* status)
{
    // O_NONBLOCK keeps opening a named pipe without a writer from hanging.
    UniqueFd fd(::openat(folder, path, flags | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.isValid())
        return fd;
    struct stat own;
    struct stat& result = status ? *status : own;
    int error = 0;
    if (fstat(fd.get(), &result) != 0)
        error = errno;
    else if (!S_ISREG(result.st_mode))
        error = S_ISDIR(result.st_mode) ? EISDIR : EINVAL;
    // Reads and writes of a regular file wait for the disk as usual.
    else if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error == 0)
        return fd;
    // Closing can change errno, so the saved error is set again afterwards.
    fd.close();
    errno = error;
    return fd;
}

UniqueFd open(const char* path, int flags, struct stat* status)
{
    return openAt(AT_FDCWD, path, flags, status);
}

int openForReading(const std::string& path)
{
    // release() gives the descriptor to the caller, or -1 when the open failed.
    return open(path.c_str(), O_RDONLY).release();
}

int openForWriting(const std::string& path)
{
    return open(path.c_str(), O_RDWR | O_CREAT).release();
}

bool readAll(const std::string& path, int64_t maxSize, std::string& bytes)
{
    struct stat status;
    const UniqueFd fd = open(path.c_str(), O_RDONLY, &status);
    if (!fd.isValid() || status.st_size > maxSize)
        return false;
    // The size is checked against maxSize before any memory is taken.
    bytes.resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of zero means the file ended before the size fstat reported.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // A file that shrank meanwhile is taken as far as it went.
    bytes.resize(done);
    return true;
}

} // namespace RegularFile

} // namespace Nimbrel
