#include "OutputFile.h"

#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nimbrel {

namespace {

// The folder is opened only to reach its entries, which needs no right to read it.
#ifdef O_PATH
constexpr int kFolderAccess = O_PATH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

} // namespace

bool OutputFile::open(const QByteArray& path, const struct stat& source)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folderPath = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    UniqueFd openedFolder(::open(folderPath.constData(), kFolderAccess | O_DIRECTORY | O_CLOEXEC));
    if (!openedFolder.isValid())
        return false;
    const QByteArray fileName = path.mid(slash + 1);
    struct stat status;
    UniqueFd opened = RegularFile::openAt(openedFolder.get(), fileName.constData(), O_WRONLY | O_CREAT, &status);
    if (!opened.isValid() || (status.st_dev == source.st_dev && status.st_ino == source.st_ino))
        return false;
    // An empty file is left as it is: on ext4 closing a truncated file starts
    // writing its data out, in the job's own time.
    if (status.st_size != 0 && ftruncate(opened.get(), 0) != 0)
        return false;
    folder = std::move(openedFolder);
    name = fileName;
    file = std::move(opened);
    return true;
}

// The name is looked up relative to the folder, just before the removal.
bool OutputFile::discard()
{
    struct stat atName;
    struct stat written;
    if (fstatat(folder.get(), name.constData(), &atName, AT_SYMLINK_NOFOLLOW) == 0 && fstat(file.get(), &written) == 0
        && atName.st_dev == written.st_dev && atName.st_ino == written.st_ino)
        return unlinkat(folder.get(), name.constData(), 0) == 0;
    return ftruncate(file.get(), 0) == 0;
}

bool OutputFile::checkWrites()
{
    UniqueFd duplicate(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    return duplicate.isValid() && duplicate.close();
}

bool OutputFile::close()
{
    return file.close();
}

} // namespace Nimbrel
