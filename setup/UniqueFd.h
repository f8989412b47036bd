/*
 * Holds at most one descriptor, with -1 meaning none, and can only be moved, so each descriptor
 * has one owner that closes it.
 */
#pragma once

#include <unistd.h>

// Owns one open file descriptor and closes it when it goes.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int owned)
        : fd(owned)
    {
    }
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept
        : fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool isValid() const { return fd >= 0; }
    int get() const { return fd; }

    int release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }

    void reset(int other = -1)
    {
        // The old descriptor is closed before the new one is taken; release() gives one up without
        // closing, which is how moves hand it over.
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }

private:
    int fd = -1;
};
