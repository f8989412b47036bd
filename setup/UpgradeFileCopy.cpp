#include "UpgradeFileCopy.h"

#include "Locations.h"
#include "QuilmLog.h"
#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace {

// Where the new program is written before it is renamed into place.
const QByteArray kNextName = QByteArrayLiteral(".Salvix Setup.new");
constexpr mode_t kProgramMode = 0755;

// A file by its folder, opened once, and its name there: everything done to the file, its
// backup and its replacement starts from that folder.
struct PlacedFile
{
    UniqueFd folder;
    QByteArray name;
};

PlacedFile placeOf(const QString& path)
{
    const QFileInfo info(path);
    return {UniqueFd(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
            QFile::encodeName(info.fileName())};
}

// A folder of this user that its owner may not write to is made writable while this
// lives, and gets its mode back after; other folders stay as they are.
class WriteAccess
{
public:
    explicit WriteAccess(int folder)
        : folder(folder)
    {
        struct stat status;
        if (::fstat(folder, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & S_IWUSR) == 0
            && ::fchmod(folder, (status.st_mode & 07777) | S_IWUSR) == 0)
            modeToRestore = status.st_mode & 07777;
    }
    ~WriteAccess()
    {
        if (modeToRestore)
            ::fchmod(folder, *modeToRestore);
    }
    WriteAccess(const WriteAccess&) = delete;
    WriteAccess& operator=(const WriteAccess&) = delete;

private:
    int folder;
    std::optional<mode_t> modeToRestore;
};

// An absolute path ending in "<name>.app/Contents/MacOS/Salvix Setup", part by part.
bool isSetupProgramPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    const qsizetype n = parts.size();
    return n >= 5 && parts.at(n - 1) == QLatin1String("Salvix Setup") && parts.at(n - 2) == QLatin1String("MacOS")
           && parts.at(n - 3) == QLatin1String("Contents") && parts.at(n - 4).size() > 4
           && parts.at(n - 4).endsWith(QLatin1String(".app"));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The target is an earlier Salvix Setup that may be replaced: a regular file in a bundle's
// program folder, also where its folders lead, and neither the installed Salvix nor the
// source itself. It is opened in its folder, never through a link at its name.
bool isReplaceableSetup(const QString& target, const QString& source, PlacedFile& earlier, UniqueFd& file)
{
    if (!isSetupProgramPath(target))
        return false;
    earlier = placeOf(target);
    struct stat status;
    if (!earlier.folder.isValid())
        return false;
    file = openRegularFileAt(earlier.folder.get(), earlier.name, LinkAtName::Refuse, status);
    if (!file.isValid() || !isSetupProgramPath(QFileInfo(target).canonicalFilePath()))
        return false;
    for (const QString& other : {getMainToolPath(), source}) {
        struct stat otherStatus;
        if (::stat(QFile::encodeName(other).constData(), &otherStatus) == 0 && sameFile(status, otherStatus))
            return false;
    }
    return true;
}

bool writeAll(int to, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(to, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Copies the whole content of the file open at from, from its start.
bool copyContent(int from, int to)
{
    return readPieces(from, [to](const char* data, qsizetype size) { return writeAll(to, data, size); });
}

// A file made afresh at name in folder: whatever stood there is removed first, and a
// link or file that appears meanwhile makes the creation fail rather than be written.
UniqueFd createAfresh(int folder, const QByteArray& name)
{
    ::unlinkat(folder, name.constData(), 0);
    return UniqueFd(
        ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
}

// Removes name from folder while it still leads to the file open at fd.
void removeOwnFile(int folder, const QByteArray& name, int fd)
{
    struct stat made;
    struct stat named;
    if (::fstat(fd, &made) == 0 && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(made, named))
        ::unlinkat(folder, name.constData(), 0);
}

// Writes the source into a new file beside the target and renames it into place, so the
// target is either the earlier program or the whole new one. The error number, 0 when
// the new program is in place.
int replaceByCopy(const PlacedFile& earlier, const QString& source)
{
    struct stat status;
    const UniqueFd from = openRegularFile(source, LinkAtName::Refuse, status);
    if (!from.isValid())
        return errno;
    const int folder = earlier.folder.get();
    const WriteAccess access(folder);
    const UniqueFd next = createAfresh(folder, kNextName);
    if (!next.isValid())
        return errno;
    // The source comes from a download: the program gets the mode of a program, whatever
    // the archive said.
    if (copyContent(from.get(), next.get()) && ::fchmod(next.get(), kProgramMode) == 0
        && ::renameat(folder, kNextName.constData(), folder, earlier.name.constData()) == 0)
        return 0;
    const int error = errno;
    removeOwnFile(folder, kNextName, next.get());
    return error;
}

// Keeps a copy of the earlier program at the backup's place while the source replaces it;
// the backup goes once the new program is in place. Nothing changes when the backup
// cannot be made. The error number, 0 when the new program is in place.
int replaceKeepingBackup(const PlacedFile& earlier, int earlierFile, const QString& source)
{
    const PlacedFile backup = placeOf(source + QStringLiteral("_bak"));
    if (!backup.folder.isValid())
        return errno;
    const WriteAccess access(backup.folder.get());
    const UniqueFd copy(::openat(backup.folder.get(), backup.name.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!copy.isValid())
        return errno;
    int error = copyContent(earlierFile, copy.get()) ? 0 : errno;
    if (error == 0)
        error = replaceByCopy(earlier, source);
    removeOwnFile(backup.folder.get(), backup.name, copy.get());
    return error;
}

} // namespace

void copyToUpgradeFileToPatchTool(QString& target, QString& source)
{
    QLOG_INFO() << "autoUpgradeSoftware try to copy patch tool";
    if (!target.isEmpty()) {
        QLOG_INFO() << "autoUpgradeSoftware try to copy patch tool to" << target << "from" << source;

        PlacedFile earlier;
        UniqueFd earlierFile;
        const bool replaceable =
            target.compare(QDir::toNativeSeparators(source), Qt::CaseInsensitive) != 0
            && target.compare(QDir::toNativeSeparators(getMainToolPath()), Qt::CaseInsensitive) != 0
            && isReplaceableSetup(target, source, earlier, earlierFile);

        if (!replaceable) {
            QLOG_WARN() << "autoUpgradeSoftware left alone, not an earlier Salvix Setup:" << target;
        } else {
            const int error = replaceKeepingBackup(earlier, earlierFile.get(), source);
            // Spelt so: readers of the launch log look for this line.
            if (error == 0)
                QLOG_INFO() << "autoUpgradeSoftware copy to patch tool succefully!";
            else
                QLOG_ERROR() << "autoUpgradeSoftware copy to patch tool error:"
                             << QString::fromLocal8Bit(std::strerror(error)) << target;
        }
    }
    QLOG_INFO() << "autoUpgradeSoftware try to copy patch tool end";
}
