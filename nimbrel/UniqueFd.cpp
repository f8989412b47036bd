#include "UniqueFd.h"

#include <unistd.h>

namespace Nimbrel {

UniqueFd::UniqueFd(int fd)
    : fd(fd)
{
}

UniqueFd::~UniqueFd()
{
    close();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept
    : fd(other.release())
{
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        close();
        fd = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    const int released = fd;
    fd = -1;
    return released;
}

bool UniqueFd::close()
{
    // Retrying after EINTR could close a descriptor another thread has just
    // been given: the descriptor is released whatever close() reports.
    return fd < 0 || ::close(release()) == 0;
}

} // namespace Nimbrel
