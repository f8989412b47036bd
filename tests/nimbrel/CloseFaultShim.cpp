// Preloaded into a test (LD_PRELOAD): close() of one armed file reports EIO,
// as network and FUSE file systems report a write they had deferred. The
// descriptor is released all the same, as close() always does.
#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

std::atomic<bool> armed{false};
std::atomic<dev_t> armedDevice{0};
std::atomic<ino_t> armedInode{0};

using CloseFunction = int (*)(int);

CloseFunction realClose()
{
    static const CloseFunction function = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    return function;
}

bool isArmedFile(int fd)
{
    struct stat status;
    return armed && fstat(fd, &status) == 0 && status.st_dev == armedDevice && status.st_ino == armedInode;
}

} // namespace

extern "C" {

// The test finds these with dlsym(); without the preload they are missing.
__attribute__((visibility("default"))) void closeFaultArm(dev_t device, ino_t inode)
{
    armedDevice = device;
    armedInode = inode;
    armed = true;
}

__attribute__((visibility("default"))) void closeFaultDisarm()
{
    armed = false;
}

__attribute__((visibility("default"))) int close(int fd)
{
    const bool fail = isArmedFile(fd);
    const int result = realClose()(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

} // extern "C"
