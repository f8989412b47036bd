#pragma once

namespace Nimbrel {

// Owns one open file descriptor and closes it when it goes.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd);
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool isValid() const { return fd >= 0; }
    int get() const { return fd; }
    // Hands the descriptor to the caller, who closes it.
    int release();
    // False when close() reported an error; the descriptor is gone either way.
    bool close();

private:
    int fd = -1;
};

} // namespace Nimbrel
