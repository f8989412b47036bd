#pragma once

#include "UniqueFd.h"
#include "ZipArchive.h"

#include <QByteArrayList>
#include <QList>

// Puts an archive's entries into an open destination folder. Every place is reached from
// the destination's descriptor, one name at a time and never through a link; every file
// and link is created afresh (what stood at its name goes first, then it is created
// exclusively), so nothing already there is written through. Folders get 0755 and files
// the mode their entry asks for (ZipDirectoryEntry::permissions), whatever the umask.
class ArchiveWriter
{
public:
    enum Outcome {
        Written,
        // Written, but its mode could not be set.
        WrittenWithoutMode,
        // The place cannot be made.
        NotCreated,
        // The entry's data failed their checks; nothing of it stays.
        Damaged,
    };
    struct Result
    {
        Outcome outcome;
        int error = 0; // the errno value that kept the place from being made
    };

    explicit ArchiveWriter(int destination)
        : destination(destination)
    {
    }

    // A folder entry. With parents, folders on its way are made too and one that is
    // there already gets the mode as well; without, only a missing folder whose parent
    // exists is made.
    Result makeFolder(const QByteArrayList& parts, bool parents);
    Result writeFile(ZipArchive& archive, const ArchiveEntry& entry, bool parents);
    Result makeLink(const QByteArrayList& parts, const QByteArray& target);
    // Removes every file, link and folder this writer created.
    void removeWritten();

private:
    // The folder that holds the last of parts, opened from the destination; with create,
    // missing folders on the way are made.
    UniqueFd openParent(const QByteArrayList& parts, bool create);

    const int destination;
    // What to remove again: each file and link made, and of the folders one call made the
    // outermost, which goes with what it holds. Each is kept once, so this grows with the
    // bytes of the names, not with their square.
    QList<QByteArrayList> madeFiles;
    QList<QByteArrayList> madeFolders;
};
