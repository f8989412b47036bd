/*
 * Keeps a private staging folder for an upgrade's unpacked content, and moves or clears folder
 * entries by name. The constructor removes whatever an earlier run left at the path and makes the
 * folder afresh with mode 0700. It marks the object valid only when the folder opens, keeps that
 * mode and belongs to the effective user; only then does the destructor remove it again.
 * moveContentInto renames staged entries into an open folder, and removeEntriesExcept clears an
 * open folder. Both list names through entryNames and compare them, as bytes, with skip or keep
 * names encoded the same way.
 */
#include "UpgradeStaging.h"

#include "ArchiveExtraction.h"
#include "FolderTree.h"
#include "Locations.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The entry names of the open folder, as bytes; "." and ".." left out.
bool entryNames(int folderFd, QByteArrayList& names)
{
    // The descriptor is duplicated because closedir also closes the one fdopendir took, so the
    // caller's descriptor stays open.
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return false;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return true;
}

QByteArrayList encodedNames(const QStringList& names)
{
    QByteArrayList encoded;
    for (const QString& name : names)
        encoded.append(QFile::encodeName(name));
    return encoded;
}

// Removes whatever stands at path, a folder tree included, without following a link.
void removePath(const QString& path)
{
    const QFileInfo info(path);
    const UniqueFd parent = openDestination(info.path());
    if (parent.isValid())
        FolderTree::removeEntry(parent.get(), QFile::encodeName(info.fileName()));
}

} // namespace

UpgradeStaging::UpgradeStaging()
    : stagingPath(getAppSupportFolder() + QStringLiteral("/UpgradeStaging"))
{
    // What an earlier run left goes first; a folder made here afresh holds nothing planted.
    removePath(stagingPath);
    // mkdir fails when anything still stands at the path, and then valid stays false.
    if (::mkdir(QFile::encodeName(stagingPath).constData(), 0700) != 0)
        return;
    const UniqueFd folder = openDestination(stagingPath);
    struct stat status;
    valid = folder.isValid() && ::fchmod(folder.get(), 0700) == 0 && ::fstat(folder.get(), &status) == 0
            && status.st_uid == ::geteuid();
}

UpgradeStaging::~UpgradeStaging()
{
    if (valid)
        removePath(stagingPath);
}

bool UpgradeStaging::moveContentInto(int folder, const QStringList& skip)
{
    if (!valid)
        return false;
    const UniqueFd staging = openDestination(stagingPath);
    QByteArrayList names;
    bool moved = staging.isValid() && entryNames(staging.get(), names);
    const QByteArrayList skipped = encodedNames(skip);
    for (const QByteArray& name : std::as_const(names)) {
        // After the first failed rename no later entry is moved; those stay staged and go with the
        // folder.
        if (moved && !skipped.contains(name))
            moved = ::renameat(staging.get(), name.constData(), folder, name.constData()) == 0;
    }
    return moved;
}

bool removeEntriesExcept(int folder, const QStringList& keep)
{
    QByteArrayList names;
    bool removed = entryNames(folder, names);
    const QByteArrayList kept = encodedNames(keep);
    for (const QByteArray& name : std::as_const(names)) {
        if (!kept.contains(name))
            removed = FolderTree::removeEntry(folder, name) && removed;
    }
    return removed;
}
