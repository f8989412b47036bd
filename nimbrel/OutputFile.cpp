#include "OutputFile.h"

#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Nimbrel {

bool OutputFile::open(const QByteArray& path, const struct stat& source)
{
    struct stat status;
    UniqueFd opened = RegularFile::open(path.constData(), O_WRONLY | O_CREAT, &status);
    if (!opened.isValid() || (status.st_dev == source.st_dev && status.st_ino == source.st_ino))
        return false;
    // An empty file is left as it is: on ext4 closing a truncated file starts
    // writing its data out, in the job's own time.
    if (status.st_size != 0 && ftruncate(opened.get(), 0) != 0)
        return false;
    this->path = path;
    file = std::move(opened);
    return true;
}

void OutputFile::discard()
{
    ::unlink(path.constData());
}

bool OutputFile::close()
{
    return file.close();
}

} // namespace Nimbrel
