#pragma once

#include "UniqueFd.h"
#include "ZipArchive.h"

#include <QList>
#include <QString>
#include <QStringList>

// Unpacks the whole archive into destPath (created when missing) and checks every entry's
// size and CRC-32. True only when all of it was unpacked and verified. False when the
// archive is missing or no zip archive; when it is refused (entries that cannot be read,
// a file where another entry makes a folder, entries or links that lead outside the
// destination, more data than the destination has room for: then nothing is written);
// when the destination cannot be created or is a link; or when an entry cannot be written
// or fails its checks: then what this call wrote is removed again.
bool extractZipToPath(const QString& zipPath, const QString& destPath);
// The same for the archive open at zipFd (which stays open), named zipPath in log lines.
bool extractZipToPath(int zipFd, const QString& zipPath, const QString& destPath);

// Deletes a folder tree of any depth, also one with read-only folders, which it makes
// writable. Links are removed, never followed, and no file's mode changes, so nothing
// outside the tree is touched, whatever is swapped while it runs.
void forceRemoveDir(const QString& path);

// Names (as the archive stores them) of the entries that would create or change
// something outside the folder open at destination (-1 when it does not exist yet); see
// ArchivePlaces::outsideEntries.
QStringList entriesOutsideDestination(const QList<ArchiveEntry>& entries, int destination);

// Why an archive that did not open is not read, in a few words.
const char* unreadableReason(const ZipArchive& archive);

// Opens a destination folder; the last part of its path must not be a link.
UniqueFd openDestination(const QString& path);

// Bytes free for the folder at path, or for its nearest existing parent.
qint64 freeSpaceFor(const QString& path);
