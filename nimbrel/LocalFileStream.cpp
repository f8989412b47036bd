/*
 * Streams a local file through a streambuf over a raw descriptor with one 256 KiB area, used as
 * the put area when writing and the get area when reading. Writes gather into the area and leave
 * through writeOut, which loops over partial writes and retries on EINTR; pieces of at least the
 * area size go straight out. Reads refill the area through readIn or copy past it into the caller.
 * Both loops check the shared StopRequest before each system call, so after a stop nothing more
 * moves and close reports failure with ECANCELED. LocalFileStream owns the Buffer and marks itself
 * bad when opening fails.
 */
#include "LocalFileStream.h"

#include "RegularFile.h"
#include "StopRequest_p.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Nimbrel {

namespace {

// Gathers the transfer's pieces into fewer writes; reads of the transfer's
// own size go past it.
const std::streamsize kAreaSize = 256 * 1024;

} // namespace

LocalFileStream::Buffer::Buffer(const StopRequest& stopRequest)
    : stopRequest(stopRequest)
{
}

LocalFileStream::Buffer::~Buffer()
{
    close();
}

bool LocalFileStream::Buffer::open(const std::string& path, Mode mode)
{
    // Set before the stop check, so the mode is known even when the open is refused.
    this->mode = mode;
    // A refused open leaves fd at -1, which makes close return true and every read or write fail.
    if (stopRequest.isRequested())
        return false;
    if (mode == ReadSource) {
        fd = RegularFile::openForReading(path);
    } else {
        fd = RegularFile::openForWriting(path);
        // Opened before it is emptied, so that only a regular file loses its content.
        if (fd >= 0 && ftruncate(fd, 0) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return false;
    // In read mode the get area stays empty until the first underflow fills it.
    area.reset(new char[kAreaSize]);
    if (mode == WriteDestination)
        setp(area.get(), area.get() + kAreaSize);
    return true;
}

bool LocalFileStream::Buffer::close()
{
    if (fd < 0)
        return true;
    bool closed = mode == ReadSource || writePending();
    // Saved so that when the flush failed but the close succeeded, the flush's errno is what the
    // caller sees.
    const int error = errno;
    if (::close(fd) != 0)
        closed = false;
    else if (!closed)
        errno = error;
    fd = -1;
    // Clearing the areas routes later stream calls into overflow and underflow, which refuse once
    // fd is -1; a second close, as from the destructor, returns true.
    setp(nullptr, nullptr);
    setg(nullptr, nullptr, nullptr);
    return closed;
}

bool LocalFileStream::Buffer::writeOut(const char* data, std::streamsize count)
{
    std::streamsize done = 0;
    while (done < count) {
        if (stopRequest.isRequested()) {
            // Lets close report the stop as its errno.
            errno = ECANCELED;
            return false;
        }
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin without progress.
        if (n <= 0)
            return false;
        done += n;
        // Counts only bytes the system accepted, so bytesWritten includes what reached the file
        // before a failure.
        written += n;
    }
    return true;
}

bool LocalFileStream::Buffer::writePending()
{
    const std::streamsize count = pptr() - pbase();
    // The put area is emptied before the write, so a failed write drops the pending bytes instead
    // of retrying them.
    setp(pbase(), epptr());
    return writeOut(pbase(), count);
}

LocalFileStream::Buffer::int_type LocalFileStream::Buffer::overflow(int_type c)
{
    // Flushes the full area before storing c; an eof c is a plain flush request.
    if (fd < 0 || mode != WriteDestination || !writePending())
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize LocalFileStream::Buffer::xsputn(const char* data, std::streamsize count)
{
    if (fd < 0 || mode != WriteDestination)
        return 0;
    // Example with 100 KiB pending: a 200 KiB piece does not fit, so the area is flushed and,
    // being under 256 KiB, the piece is copied into the now-empty area by the recursive call; a
    // 300 KiB piece is written directly.
    if (count <= epptr() - pptr()) {
        std::memcpy(pptr(), data, static_cast<size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    if (!writePending())
        return 0;
    if (count < kAreaSize)
        return xsputn(data, count);
    return writeOut(data, count) ? count : 0;
}

int LocalFileStream::Buffer::sync()
{
    if (mode == ReadSource)
        return 0;
    // -1 once closed or when the flush failed.
    return fd >= 0 && writePending() ? 0 : -1;
}

// Up to count bytes from the file; fewer only at its end, on a failure or a stop.
std::streamsize LocalFileStream::Buffer::readIn(char* data, std::streamsize count)
{
    std::streamsize done = 0;
    // A stop ends the loop with a short count, which the stream sees as the end of the file.
    while (done < count && !stopRequest.isRequested()) {
        const ssize_t n = ::read(fd, data + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

LocalFileStream::Buffer::int_type LocalFileStream::Buffer::underflow()
{
    if (fd < 0 || mode != ReadSource)
        return traits_type::eof();
    const std::streamsize n = readIn(area.get(), kAreaSize);
    setg(area.get(), area.get(), area.get() + n);
    // No bytes means end, failure or stop, all reported as eof.
    return n > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

std::streamsize LocalFileStream::Buffer::xsgetn(char* data, std::streamsize count)
{
    if (fd < 0 || mode != ReadSource)
        return 0;
    // Bytes already in the get area go first; the rest is read straight into the caller's buffer,
    // past the area.
    const std::streamsize held = std::min<std::streamsize>(count, egptr() - gptr());
    if (held > 0) {
        std::memcpy(data, gptr(), static_cast<size_t>(held));
        gbump(static_cast<int>(held));
    }
    return held + readIn(data + held, count - held);
}

LocalFileStream::Buffer::pos_type LocalFileStream::Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                                   std::ios_base::openmode)
{
    if (fd < 0 || mode != ReadSource)
        return pos_type(off_type(-1));
    // The file's position is beyond what the get area still holds.
    if (direction == std::ios_base::cur)
        offset -= egptr() - gptr();
    const int whence = direction == std::ios_base::beg   ? SEEK_SET
                       : direction == std::ios_base::end ? SEEK_END
                                                         : SEEK_CUR;
    // With 100 unread bytes in the area, a seek of 0 from cur becomes -100, so lseek lands on the
    // position the caller has actually reached; a failed lseek returns -1 as the position.
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
    // The area is emptied so the next read refills it from the new position.
    setg(area.get(), area.get(), area.get());
    return pos_type(off_type(position));
}

LocalFileStream::Buffer::pos_type LocalFileStream::Buffer::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

LocalFileStream::LocalFileStream(const std::string& path, Mode mode, const StopRequest& stopRequest)
    : std::iostream(nullptr)
    , buffer(stopRequest)
{
    // The base is built before the member buffer exists, so the buffer is attached here; rdbuf
    // clears the state, so badbit is set only afterwards.
    rdbuf(&buffer);
    if (!buffer.open(path, mode))
        setstate(std::ios_base::badbit);
}

// Buffer's destructor closes the file, but the result of that last flush is lost; callers who need
// it call close first.
LocalFileStream::~LocalFileStream() = default;

bool LocalFileStream::close()
{
    return buffer.close();
}

} // namespace Nimbrel
