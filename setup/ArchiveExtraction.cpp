/*
 * Unpacks a zip archive into a destination folder in two phases: every entry is judged first (a
 * file and a folder at one place, entries or link targets that lead outside, declared size against
 * free space), and only then are folders, files and links written through an ArchiveWriter bound
 * to the destination's descriptor. Link targets are read while judging and kept in a hash keyed by
 * entry index, which the writing phase then uses. A missing destination is judged as descriptor -1
 * and is created only once the archive has been accepted. When writing fails, the writer removes
 * what this call made.
 */
#include "ArchiveExtraction.h"

#include "ArchivePlaces.h"
#include "ArchiveWriter.h"
#include "FolderTree.h"
#include "QuilmLog.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace {

void logUnreadable(const QString& zipPath, const char* reason)
{
    QLOG_ERROR() << "[ArchiveExtraction] refused archive whose entries cannot be read:" << zipPath
                 << (QByteArray("(") + reason + ")").constData();
}

void logNotWritten(const QString& zipPath, const ArchiveEntry& entry, int error)
{
    QLOG_ERROR() << "[ArchiveExtraction] cannot write entry, archive not unpacked:" << zipPath
                 << entry.stored.displayName() << qt_error_string(error);
}

// Reads every link's target and judges it; the names of links that lead outside are
// added to outside. False when a target cannot be read.
bool judgeLinkTargets(ZipArchive& archive, const ArchivePlaces& places, int destination,
                      QHash<qsizetype, QByteArray>& targets, QStringList& outside)
{
    const QList<ArchiveEntry>& entries = archive.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries.at(i);
        if (!entry.stored.isSymLink())
            continue;
        // A link with an empty path names the destination itself, and one whose stored size
        // exceeds the limit (say 2000 bytes against 1024) cannot lead anywhere valid. Both are
        // counted as outside without reading their data.
        if (entry.stored.size > ArchivePlaces::kMaxLinkTargetSize || entry.parts.isEmpty()) {
            outside.append(entry.stored.displayName());
            continue;
        }
        QByteArray target;
        const ZipEntryReader::Result read = archive.read(entry, [&target](const char* data, qsizetype size) {
            target.append(data, size);
            return true;
        });
        // A target that cannot be read fully cannot be judged, so the whole archive is refused
        // rather than only this link.
        if (read != ZipEntryReader::Complete)
            return false;
        if (!places.linkTargetInside(i, target, destination))
            outside.append(entry.stored.displayName());
        // Every link that reaches the writing phase is stored here, because any link skipped above
        // makes outside non-empty and stops the archive.
        targets.insert(i, target);
    }
    return true;
}

// Sums the sizes the directory declares for everything but folders; a link counts with the length
// of its target.
qint64 declaredSize(const QList<ArchiveEntry>& entries)
{
    qint64 total = 0;
    for (const ArchiveEntry& entry : entries)
        total += entry.stored.isDir() ? 0 : entry.stored.size;
    return total;
}

// Judges every entry before anything is written, and refuses the archive whole rather
// than let an entry escape; each refusal logs its line. The targets of the links are
// read into targets.
bool acceptable(ZipArchive& archive, const QString& zipPath, const QString& destPath, int destination,
                QHash<qsizetype, QByteArray>& targets)
{
    // Built once and used both for the path checks and, through judgeLinkTargets, for the link
    // targets.
    const ArchivePlaces places(archive.entries());
    if (places.fileAndFolderClash()) {
        logUnreadable(zipPath, "file and folder of one name");
        return false;
    }
    QStringList outside;
    // Names from the path checks come first, and the names of links whose targets lead outside are
    // appended after them.
    for (const qsizetype i : places.outsideEntries(destination))
        outside.append(archive.entries().at(i).stored.displayName());
    if (!judgeLinkTargets(archive, places, destination, targets, outside)) {
        logUnreadable(zipPath, "damaged link");
        return false;
    }
    if (!outside.isEmpty()) {
        // The first name and the count: every name could fill the log.
        QLOG_ERROR() << "[ArchiveExtraction] refused archive with entries outside the destination:" << zipPath
                     << outside.size() << outside.first();
        return false;
    }
    const qint64 needed = declaredSize(archive.entries());
    // When destPath does not exist yet, this is the free space of its nearest existing parent. For
    // example, 5000000000 bytes needed against 4000000000 available refuses the archive.
    const qint64 available = freeSpaceFor(destPath);
    if (needed > available) {
        QLOG_ERROR() << "[ArchiveExtraction] refused archive larger than the free space of its destination:" << zipPath
                     << needed << available;
        return false;
    }
    return true;
}

// Folders first, then files, then links.
bool writeEntries(ZipArchive& archive, ArchiveWriter& writer, const QHash<qsizetype, QByteArray>& targets,
                  const QString& zipPath)
{
    // Folders come first, so that files land in folders that are already there. Links come last,
    // so no folder or file is written after a link from the archive is in place.
    const QList<ArchiveEntry>& entries = archive.entries();
    for (const ArchiveEntry& entry : entries) {
        // The destination itself belongs to the caller, not to the archive.
        if (!entry.stored.isDir() || entry.parts.isEmpty())
            continue;
        // Only Written counts as success. Any other outcome stops the unpacking, and the caller
        // then removes what was written.
        const ArchiveWriter::Result made = writer.makeFolder(entry.parts, true);
        if (made.outcome != ArchiveWriter::Written) {
            logNotWritten(zipPath, entry, made.error);
            return false;
        }
    }
    for (const ArchiveEntry& entry : entries) {
        if (!entry.stored.isFile())
            continue;
        // A file entry with no parts would name the destination itself, so it is reported as
        // EISDIR and never written.
        const ArchiveWriter::Result written = entry.parts.isEmpty()
                                                  ? ArchiveWriter::Result{ArchiveWriter::NotCreated, EISDIR}
                                                  : writer.writeFile(archive, entry, true);
        // Damaged gets its own log line. Every other outcome but Written, including
        // WrittenWithoutMode, stops the unpacking as well.
        if (written.outcome == ArchiveWriter::Damaged) {
            QLOG_ERROR() << "[ArchiveExtraction] damaged entry, archive not unpacked:" << zipPath
                         << entry.stored.displayName();
            return false;
        }
        if (written.outcome != ArchiveWriter::Written) {
            logNotWritten(zipPath, entry, written.error);
            return false;
        }
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!entries.at(i).stored.isSymLink())
            continue;
        // The index i matches the key judgeLinkTargets used, because both loops walk the same
        // entries list.
        const ArchiveWriter::Result made = writer.makeLink(entries.at(i).parts, targets.value(i));
        if (made.outcome != ArchiveWriter::Written) {
            logNotWritten(zipPath, entries.at(i), made.error);
            return false;
        }
    }
    return true;
}

} // namespace

UniqueFd openDestination(const QString& path)
{
    // O_NOFOLLOW together with O_DIRECTORY makes the open fail when the last part of the path is a
    // link. A missing folder leaves errno at ENOENT.
    return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Climbs from path towards the root until statvfs succeeds. For /a/b/c where only /a exists, the
// free space of /a is returned. It returns 0 when even the root cannot be queried, and it counts
// only the blocks available to an unprivileged user.
qint64 freeSpaceFor(const QString& path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    struct statvfs status;
    while (::statvfs(QFile::encodeName(existing).constData(), &status) != 0) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            return 0;
        existing = parent;
    }
    return qint64(status.f_bavail) * qint64(status.f_frsize);
}

QStringList entriesOutsideDestination(const QList<ArchiveEntry>& entries, int destination)
{
    QStringList outside;
    for (const qsizetype i : ArchivePlaces(entries).outsideEntries(destination))
        outside.append(entries.at(i).stored.displayName());
    return outside;
}

const char* unreadableReason(const ZipArchive& archive)
{
    // An opened archive has no reason, so the switch breaks and the call returns an empty string.
    switch (archive.status()) {
    case ZipArchive::Opened: break;
    case ZipArchive::Missing: return "missing";
    case ZipArchive::NotRegularFile: return "not a regular file";
    case ZipArchive::NotAnArchive:
    case ZipArchive::Unreadable: return ZipCentralDirectory::reason(archive.directoryStatus());
    }
    return "";
}

namespace {

bool extractArchive(ZipArchive& archive, const QString& zipPath, const QString& destPath)
{
    switch (archive.status()) {
    case ZipArchive::Opened: break;
    // As for any file that holds no archive, such as the running program itself.
    case ZipArchive::Missing:
    // These two fail quietly because the caller may try files that hold no archive at all.
    case ZipArchive::NotAnArchive: return false;
    case ZipArchive::NotRegularFile:
        QLOG_ERROR() << "[ArchiveExtraction] refused archive that is not a regular file:" << zipPath;
        return false;
    case ZipArchive::Unreadable: logUnreadable(zipPath, unreadableReason(archive)); return false;
    }

    UniqueFd destination = openDestination(destPath);
    // ENOENT only means the destination does not exist yet, so judging goes on with -1. Any other
    // failure of the open refuses the archive, and only a link is logged.
    if (!destination.isValid() && errno != ENOENT) {
        if (QFileInfo(destPath).isSymLink()) {
            QLOG_ERROR() << "[ArchiveExtraction] refused destination that is a symbolic link:" << destPath;
        }
        return false;
    }
    QHash<qsizetype, QByteArray> targets;
    // Nothing has been written or created up to this point, so a refusal leaves the disk as it
    // was.
    if (!acceptable(archive, zipPath, destPath, destination.get(), targets))
        return false;

    if (!destination.isValid()) {
        // The folder is made only after acceptance and is then opened again with O_NOFOLLOW, so
        // the writer never gets a link.
        if (!QDir(destPath).mkpath(QStringLiteral(".")))
            return false;
        destination = openDestination(destPath);
        if (!destination.isValid())
            return false;
    }
    ArchiveWriter writer(destination.get());
    if (!writeEntries(archive, writer, targets, zipPath)) {
        // Undoes only what this writer made; folders and files that stood there before are left in
        // place.
        writer.removeWritten();
        return false;
    }
    return true;
}

} // namespace

bool extractZipToPath(const QString& zipPath, const QString& destPath)
{
    ZipArchive archive(zipPath);
    return extractArchive(archive, zipPath, destPath);
}

// The archive is read from zipFd, and zipPath only names it in log lines.
bool extractZipToPath(int zipFd, const QString& zipPath, const QString& destPath)
{
    ZipArchive archive(zipFd);
    return extractArchive(archive, zipPath, destPath);
}

void forceRemoveDir(const QString& path)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    // Empty, "." or ".." cannot be removed as an entry of their parent, so such paths are left
    // alone.
    if (name.isEmpty() || name == "." || name == "..")
        return;
    const UniqueFd parent(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.isValid())
        FolderTree::removeEntry(parent.get(), name);
}
