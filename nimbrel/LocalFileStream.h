#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

namespace Nimbrel {

class StopRequest;

// A local file of a storage job as the stream a transfer uses: the
// download's destination, which the transfer writes the body into, or the
// upload's source, which it reads. Opened without blocking and only as a
// regular file (the destination created when missing and emptied once
// open). Once the job's stop is requested it reads and writes nothing any
// more, not even what it holds when it closes: the next read or write
// fails, which aborts the transfer from its data callback.
class LocalFileStream : public std::iostream
{
public:
    enum Mode { ReadSource, WriteDestination };

    LocalFileStream(const std::string& path, Mode mode, const StopRequest& stopRequest);
    ~LocalFileStream() override;
    LocalFileStream(const LocalFileStream&) = delete;
    LocalFileStream& operator=(const LocalFileStream&) = delete;

    // Writes what the stream holds and closes the file. False, with errno
    // set, when that failed: a file system may report a failed write only
    // when the file is closed.
    bool close();
    // The bytes that reached the destination.
    int64_t bytesWritten() const { return buffer.bytesWritten(); }

private:
    class Buffer : public std::streambuf
    {
    public:
        explicit Buffer(const StopRequest& stopRequest);
        ~Buffer() override;

        bool open(const std::string& path, Mode mode);
        bool close();
        int64_t bytesWritten() const { return written; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize count) override;
        int sync() override;
        int_type underflow() override;
        std::streamsize xsgetn(char* data, std::streamsize count) override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    private:
        bool writeOut(const char* data, std::streamsize count);
        bool writePending();
        std::streamsize readIn(char* data, std::streamsize count);

        const StopRequest& stopRequest;
        Mode mode = ReadSource;
        int fd = -1;
        int64_t written = 0;
        std::unique_ptr<char[]> area;
    };

    Buffer buffer;
};

} // namespace Nimbrel
