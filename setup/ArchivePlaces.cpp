#include "ArchivePlaces.h"

#include "FolderTree.h"
#include "UniqueFd.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A depth no bundle's link comes near.
constexpr qsizetype kMaxLinkTargetParts = 128;

// A name part as the product's file system compares it.
QString folded(const QByteArray& part)
{
    return QString::fromUtf8(part).toCaseFolded().normalized(QString::NormalizationForm_C);
}

// "C:" begins a Windows path on that drive; a colon further on is part of a name.
bool isAbsoluteName(const QByteArray& name)
{
    const char first = name.isEmpty() ? '\0' : name.at(0);
    const bool drive =
        name.size() >= 2 && name.at(1) == ':' && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'));
    return name.startsWith('/') || name.startsWith('\\') || drive;
}

// Other unpackers take "\" for a separator too.
QByteArrayList slashedParts(QByteArray name)
{
    return name.replace('\\', '/').split('/');
}

// A walk from the destination through what already lies there, name by name, that tells
// where it meets a link. Beyond a name that is missing, a link or no folder, nothing is
// there. The folders of the last path walked stay open, so a path that shares their
// beginning is walked from there.
class ExistingWalk
{
public:
    explicit ExistingWalk(int destination)
    {
        levels.push_back({-1, {}, UniqueFd(destination >= 0 ? ::dup(destination) : -1), false});
    }

    // Steps into name, whose place is place; true when a link stands there.
    bool enter(qsizetype place, const QByteArray& name)
    {
        const int folder = levels.back().folder.get();
        struct stat status;
        const bool there = folder >= 0 && ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        const bool link = there && S_ISLNK(status.st_mode);
        levels.push_back(
            {place, name, there && S_ISDIR(status.st_mode) ? FolderTree::openFolder(folder, name) : UniqueFd(), link});
        return link;
    }

    void leave() { levels.pop_back(); }

    // Walks to the first count parts of an entry's path; true when a link stands on it.
    bool linkOnPath(const QList<qsizetype>& path, const QByteArrayList& parts, qsizetype count)
    {
        qsizetype shared = 0;
        while (shared < count && shared + 1 < qsizetype(levels.size()) && levels.at(shared + 1).place == path.at(shared)
               && levels.at(shared + 1).name == parts.at(shared))
            ++shared;
        levels.resize(shared + 1);
        bool link = false;
        for (qsizetype i = 0; i < shared; ++i)
            link = link || levels.at(i + 1).link;
        for (qsizetype i = shared; i < count; ++i)
            link = enter(path.at(i), parts.at(i)) || link;
        return link;
    }

private:
    struct Level
    {
        qsizetype place;
        QByteArray name;
        UniqueFd folder; // not valid when nothing is there to walk into
        bool link;
    };
    std::vector<Level> levels; // the destination first
};

} // namespace

ArchivePlaces::ArchivePlaces(const QList<ArchiveEntry>& entries)
    : entries(entries)
    , places(1)
{
    entryPlaces.reserve(entries.size());
    for (const ArchiveEntry& entry : entries) {
        QList<qsizetype> path;
        path.reserve(entry.parts.size());
        qsizetype place = 0;
        for (const QByteArray& part : entry.parts) {
            places[place].folder = true;
            place = add(place, part);
            path.append(place);
        }
        // The destination itself belongs to the caller, whatever an entry says of it.
        if (place != 0) {
            places[place].link |= entry.stored.isSymLink();
            places[place].file |= entry.stored.isFile();
            places[place].folder |= entry.stored.isDir();
        }
        entryPlaces.append(path);
    }
}

qsizetype ArchivePlaces::find(qsizetype parent, const QByteArray& part) const
{
    return children.value({parent, folded(part)}, -1);
}

qsizetype ArchivePlaces::add(qsizetype parent, const QByteArray& part)
{
    const std::pair<qsizetype, QString> key{parent, folded(part)};
    const auto found = children.constFind(key);
    if (found != children.cend())
        return found.value();
    places.append(Place());
    children.insert(key, places.size() - 1);
    return places.size() - 1;
}

bool ArchivePlaces::fileAndFolderClash() const
{
    return std::any_of(places.cbegin(), places.cend(), [](const Place& place) { return place.file && place.folder; });
}

QList<qsizetype> ArchivePlaces::outsideEntries(int destination) const
{
    QList<qsizetype> outside;
    ExistingWalk walk(destination);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipDirectoryEntry& stored = entries.at(i).stored;
        const QList<qsizetype>& path = entryPlaces.at(i);
        bool unsafe = isAbsoluteName(stored.name) || slashedParts(stored.name).contains("..");
        // A link itself is judged by its target; what is written through a link (its
        // parent folders, or the entry's own place for folders and files) is refused here.
        const qsizetype checked = stored.isSymLink() ? path.size() - 1 : path.size();
        for (qsizetype k = 0; !unsafe && k < checked; ++k)
            unsafe = places.at(path.at(k)).link;
        // A link already in the destination is replaced by a file or link of the same
        // name, but nothing goes into it.
        const qsizetype existingChecked = stored.isDir() ? checked : path.size() - 1;
        if (unsafe || (existingChecked > 0 && walk.linkOnPath(path, entries.at(i).parts, existingChecked)))
            outside.append(i);
    }
    return outside;
}

bool ArchivePlaces::linkTargetInside(qsizetype index, const QByteArray& target, int destination) const
{
    const QByteArrayList parts = slashedParts(target);
    const QList<qsizetype>& path = entryPlaces.at(index);
    if (path.isEmpty() || target.isEmpty() || target.contains('\0') || target.startsWith('/')
        || target.size() > kMaxLinkTargetSize || parts.size() > kMaxLinkTargetParts)
        return false;
    // Where the target's names lead: the places from the top, -1 for one no entry names.
    QList<qsizetype> place(path.cbegin(), path.cend() - 1);
    ExistingWalk walk(destination);
    walk.linkOnPath(path, entries.at(index).parts, place.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& part = parts.at(i);
        if (part == "..") {
            if (place.isEmpty())
                return false;
            place.removeLast();
            walk.leave();
        } else if (!part.isEmpty() && part != ".") {
            const qsizetype parent = place.isEmpty() ? 0 : place.last();
            const qsizetype here = parent < 0 ? -1 : find(parent, part);
            place.append(here);
            const bool existingLink = walk.enter(here, part);
            // Every name but the last is a folder passed through.
            if (i + 1 < parts.size() && (existingLink || (here >= 0 && places.at(here).link)))
                return false;
        }
    }
    return true;
}
