// Preloaded into a probe: close() of the file that CLOSE_FAILURE_PATH names
// (as /proc/self/fd shows it) closes the descriptor and then fails with EIO,
// as network and FUSE file systems report a write they had deferred.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const Close realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    const char* failing = std::getenv("CLOSE_FAILURE_PATH");
    bool fails = false;
    if (failing && *failing) {
        char link[64];
        char target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            fails = std::strcmp(target, failing) == 0;
        }
    }
    const int result = realClose(fd);
    if (fails && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
