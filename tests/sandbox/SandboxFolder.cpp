/*
 * Makes one fresh folder per object under the temporary folder and removes it whole when the
 * object goes. The constructor takes the parent from temporaryFolder, makes a uniquely named child
 * with QTemporaryDir, keeps it past that object's end and checks it with isValid. The destructor
 * removes it through FolderTree::removeEntry, relative to an open descriptor of the parent. Any
 * failure while making the folder ends the program with qFatal, in a message that names TMPDIR.
 */
#include "SandboxFolder.h"

#include "FolderTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray tmpdirForMessages()
{
    // The value is quoted as TMPDIR "value" so a failing run shows exactly what the environment
    // held; tst_SandboxFolder looks for this very form in the child's errors.
    return qEnvironmentVariableIsSet("TMPDIR") ? "TMPDIR \"" + qgetenv("TMPDIR") + '"'
                                               : QByteArray("TMPDIR (not set, so /tmp)");
}

} // namespace

SandboxFolder::SandboxFolder()
    : parent(temporaryFolder())
{
    const QString name = QCoreApplication::applicationName();
    // An application named tst_SandboxFolder gives parent/tst_SandboxFolder-XXXXXX, and
    // QTemporaryDir replaces the X's with a unique suffix; an empty name falls back to
    // test-XXXXXX.
    QTemporaryDir made(parent + QLatin1Char('/') + (name.isEmpty() ? QStringLiteral("test") : name)
                       + QStringLiteral("-XXXXXX"));
    if (!made.isValid())
        qFatal("Cannot make a test sandbox in %s: %s", tmpdirForMessages().constData(), qPrintable(made.errorString()));
    // Without this the folder would vanish when made goes out of scope at the end of the
    // constructor; removal is left to the destructor.
    made.setAutoRemove(false);
    folder = made.path();
    if (!isValid())
        qFatal("The test sandbox %s in %s is not a real folder of this user's own", qPrintable(folder),
               tmpdirForMessages().constData());
}

SandboxFolder::~SandboxFolder()
{
    // QTemporaryDir's removal leaves names it cannot decode and what read-only folders hold.
    const UniqueFd parentFolder(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only the folder's last name goes to removeEntry, resolved against the parent's descriptor
    // rather than a full path.
    if (!parentFolder.isValid()
        || !FolderTree::removeEntry(parentFolder.get(), QFile::encodeName(QFileInfo(folder).fileName())))
        qWarning("Cannot remove the test sandbox %s", qPrintable(folder));
}

bool SandboxFolder::isValid() const
{
    struct stat status;
    // lstat does not follow a link, so a link put in the folder's place fails S_ISDIR; a folder
    // owned by another user, or writable by group or others, also fails.
    return ::lstat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode)
           && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString SandboxFolder::temporaryFolder()
{
    // Qt's temporary path is empty for a TMPDIR that does not exist: a folder made there
    // would land in "/".
    const QString path = QDir::tempPath();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        qFatal("The tests make their sandboxes in the temporary folder, and %s is no folder",
               tmpdirForMessages().constData());
    return path;
}
