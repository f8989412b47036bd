#pragma once

#include "ZipArchive.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <utility>

// The places an archive's entries take in the folder it is unpacked into, named as the
// product's file system compares names: each part normalised (NFC) and without regard to
// letter case, so that two spellings of one place are one place. Each check costs time
// linear in the bytes of the names it judges.
class ArchivePlaces
{
public:
    // The product's path limit: a longer target leads nowhere there.
    static constexpr qsizetype kMaxLinkTargetSize = 1024;

    explicit ArchivePlaces(const QList<ArchiveEntry>& entries);

    // Whether a file takes the place of a folder that another entry makes or fills.
    bool fileAndFolderClash() const;
    // The indexes of the entries that would create or change something outside the folder
    // open at destination (-1 when it does not exist yet): absolute names, names with a
    // ".." part (with "/" or "\" between parts), and paths through a symbolic link, whether
    // the archive makes that link or it already lies in the destination. Link targets are
    // judged apart.
    QList<qsizetype> outsideEntries(int destination) const;
    // Whether the target of the link entry at index, resolved by its names from the link's
    // folder, stays inside the destination and passes through no link.
    bool linkTargetInside(qsizetype index, const QByteArray& target, int destination) const;

private:
    struct Place
    {
        bool link = false;
        bool file = false;
        bool folder = false; // named by a folder entry, or holding another entry's place
    };

    // The place of part inside parent; -1 when no entry names it.
    qsizetype find(qsizetype parent, const QByteArray& part) const;
    qsizetype add(qsizetype parent, const QByteArray& part);

    const QList<ArchiveEntry>& entries;
    QList<Place> places; // the first is the destination itself
    QHash<std::pair<qsizetype, QString>, qsizetype> children;
    QList<QList<qsizetype>> entryPlaces; // each entry's places from the top, one per part
};
