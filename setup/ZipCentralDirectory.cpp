/*
 * Finds and checks a zip archive's central directory and the entries it lists. read takes the
 * file's tail, finds the end record that closes it and reads every directory record that record
 * points at. It then hands the entries to ZipLocalHeaders::check and finally checks each name. The
 * first status other than Read stops the chain and clears the entries, so a caller sees either a
 * fully checked list or none. Spanned, zip64 and encrypted archives, and methods other than stored
 * or deflated, are refused.
 */
#include "ZipCentralDirectory.h"

#include "ZipFields.h"
#include "ZipLocalHeaders.h"

#include <QString>

#include <sys/stat.h>

namespace {

using Status = ZipCentralDirectory::Status;
using ZipFields::read16;
using ZipFields::read32;
using ZipFields::readAt;

constexpr quint32 kEndRecordSignature = 0x06054b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kDirectoryHeaderSignature = 0x02014b50;
constexpr int kEndRecordSize = 22;
constexpr int kZip64LocatorSize = 20;
constexpr int kDirectoryHeaderSize = 46;
constexpr int kMaxCommentSize = 0xffff;
// Zeros after the end record: a writer to a pipe fills its last block (bsdtar's blocks
// are 10,240 bytes).
constexpr int kMaxPadding = 0x10000;
constexpr quint16 kEncryptedFlags = 0x0001 | 0x0040;
constexpr quint16 kUtf8NamesFlag = 0x0800;
constexpr quint16 kMethodStored = 0;
constexpr quint16 kMethodDeflated = 8;
constexpr quint32 kZip64Marker = 0xffffffff;
constexpr int kUnixHost = 3;
constexpr int kMacOsHost = 19;
// The product's path limit, and a depth no bundle comes near: every check of a name then
// costs little, whatever the archive holds.
constexpr qsizetype kMaxNameSize = 1024;
constexpr int kMaxNameParts = 128;

// The end record that closes the file: followed by its comment and then nothing but zero
// bytes, so an archive embedded in a larger file (a program with compiled-in resources)
// is not taken for one. -1 when there is none.
qsizetype findEndRecord(const QByteArray& tail)
{
    // used ends after the last non-zero byte. A record is accepted only if it and its comment
    // reach at least that far, so nothing but zeros may follow it.
    qsizetype used = tail.size();
    while (used > 0 && tail.at(used - 1) == '\0')
        --used;
    // Scanning backward finds the record nearest the end first. Example: a 100-byte tail whose
    // last 10 bytes are zero gives used 90. A signature at 60 with a 10-byte comment ends at 92,
    // which lies between 90 and 100, so it is taken.
    for (qsizetype at = tail.size() - kEndRecordSize; at >= 0; --at) {
        const char* record = tail.constData() + at;
        const qsizetype end = at + kEndRecordSize + read16(record + 20);
        if (read32(record) == kEndRecordSignature && end >= used && end <= tail.size())
            return at;
    }
    return -1;
}

// One record of the directory, of at most available bytes; recordSize tells its size.
Status parseEntry(const char* header, qsizetype available, qint64 directoryOffset, ZipDirectoryEntry& entry,
                  qsizetype& recordSize)
{
    if (available < kDirectoryHeaderSize || read32(header) != kDirectoryHeaderSignature)
        return ZipCentralDirectory::DamagedDirectory;
    entry.flags = read16(header + 8);
    entry.method = read16(header + 10);
    entry.crc32 = read32(header + 16);
    entry.compressedSize = read32(header + 20);
    entry.size = read32(header + 24);
    const quint16 nameSize = read16(header + 28);
    // Record size is 46 fixed bytes plus the name, extra field and comment lengths. It is checked
    // against available before the name is copied.
    recordSize = qsizetype(kDirectoryHeaderSize) + nameSize + read16(header + 30) + read16(header + 32);
    // The high byte of the version-made-by field names the host. Only for Unix and macOS hosts do
    // the upper 16 bits of the external attributes hold a Unix mode; otherwise unixMode stays 0.
    const int host = read16(header + 4) >> 8;
    if (host == kUnixHost || host == kMacOsHost)
        entry.unixMode = read32(header + 38) >> 16;
    entry.localHeaderOffset = read32(header + 42);
    if (available < recordSize)
        return ZipCentralDirectory::DamagedDirectory;
    entry.name = QByteArray(header + kDirectoryHeaderSize, nameSize);
    entry.utf8Name = entry.flags & kUtf8NamesFlag;

    // The checks run in this order, so an entry that is both encrypted and zip64 reports
    // Encrypted. A stored entry must have equal sizes, and its local header must start before the
    // directory.
    if (entry.flags & kEncryptedFlags)
        return ZipCentralDirectory::Encrypted;
    if (entry.compressedSize == kZip64Marker || entry.size == kZip64Marker || entry.localHeaderOffset == kZip64Marker)
        return ZipCentralDirectory::Zip64;
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return ZipCentralDirectory::UnsupportedMethod;
    if (entry.method == kMethodStored && entry.compressedSize != entry.size)
        return ZipCentralDirectory::DamagedDirectory;
    if (entry.localHeaderOffset >= directoryOffset)
        return ZipCentralDirectory::DataBeyondDirectory;
    return ZipCentralDirectory::Read;
}

// The directory that the end record at endOffset points at.
Status readEntries(QIODevice& archive, qint64 endOffset, const char* record, ZipCentralDirectory& directory)
{
    char locator[4];
    // A zip64 locator sits exactly 20 bytes before the end record. Finding its signature there
    // refuses the archive even if the end record's own fields look ordinary.
    if (endOffset >= kZip64LocatorSize && readAt(archive, endOffset - kZip64LocatorSize, locator, sizeof locator)
        && read32(locator) == kZip64LocatorSignature)
        return ZipCentralDirectory::Zip64;
    const quint16 count = read16(record + 10);
    const quint32 size = read32(record + 12);
    const quint32 offset = read32(record + 16);
    // Disk numbers must be 0, and this disk's entry count must equal the total; anything else
    // belongs to a multi-part archive.
    if (read16(record + 4) != 0 || read16(record + 6) != 0 || read16(record + 8) != count)
        return ZipCentralDirectory::Spanned;
    if (size == kZip64Marker || offset == kZip64Marker)
        return ZipCentralDirectory::Zip64;
    // The directory must end at or before the end record. The sum is taken in 64 bits so that
    // offset plus size cannot wrap.
    if (qint64(offset) + size > endOffset)
        return ZipCentralDirectory::DamagedDirectory;

    QByteArray bytes(size, Qt::Uninitialized);
    if (!readAt(archive, offset, bytes.data(), size))
        return ZipCentralDirectory::DamagedDirectory;
    directory.offset = offset;
    directory.entries.reserve(count);
    qsizetype at = 0;
    for (int i = 0; i < count; ++i) {
        ZipDirectoryEntry entry;
        qsizetype recordSize = 0;
        const Status parsed = parseEntry(bytes.constData() + at, bytes.size() - at, offset, entry, recordSize);
        if (parsed != ZipCentralDirectory::Read)
            return parsed;
        directory.entries.append(entry);
        at += recordSize;
    }
    // Records must fill the directory exactly: bytes left over after count records mean the count
    // and the size disagree.
    return at == bytes.size() ? ZipCentralDirectory::Read : ZipCentralDirectory::DamagedDirectory;
}

Status checkName(const QByteArray& name)
{
    if (name.isEmpty())
        return ZipCentralDirectory::EmptyName;
    if (name.contains('\0'))
        return ZipCentralDirectory::ZeroInName;
    if (name.size() > kMaxNameSize)
        return ZipCentralDirectory::NameTooLong;
    // Parts between "/" or "\", which other unpackers take for a separator too.
    int parts = 0;
    bool inPart = false;
    // For example, "a//b\\c/" counts three parts: each run of non-separators counts once, whatever
    // separators lie between.
    for (const char c : name) {
        const bool separator = c == '/' || c == '\\';
        parts += !separator && !inPart;
        inPart = !separator;
    }
    return parts > kMaxNameParts ? ZipCentralDirectory::NameTooDeep : ZipCentralDirectory::Read;
}

} // namespace

bool ZipDirectoryEntry::isDir() const
{
    // A name ending in "/" is a folder whatever its mode. A unixMode of 0, from a non-Unix host,
    // is neither folder nor link, so such an entry without a trailing slash is a file.
    return name.endsWith('/') || (!isSymLink() && S_ISDIR(unixMode));
}

bool ZipDirectoryEntry::isSymLink() const
{
    return !name.endsWith('/') && S_ISLNK(unixMode);
}

quint32 ZipDirectoryEntry::permissions() const
{
    return isDir() || (unixMode & S_IXUSR) ? 0755 : 0644;
}

QString ZipDirectoryEntry::displayName() const
{
    return utf8Name ? QString::fromUtf8(name) : QString::fromLocal8Bit(name);
}

ZipCentralDirectory ZipCentralDirectory::read(QIODevice& archive)
{
    ZipCentralDirectory directory;
    directory.status = NotAnArchive;
    const qint64 archiveSize = archive.size();
    // The tail is large enough for the end record, the longest comment and the allowed padding, or
    // is the whole file when the file is smaller.
    const qint64 tailSize = qMin<qint64>(archiveSize, kEndRecordSize + kMaxCommentSize + kMaxPadding);
    if (tailSize < kEndRecordSize)
        return directory;
    QByteArray tail(tailSize, Qt::Uninitialized);
    if (!readAt(archive, archiveSize - tailSize, tail.data(), tailSize))
        return directory;
    const qsizetype end = findEndRecord(tail);
    if (end < 0)
        return directory;

    directory.status = readEntries(archive, archiveSize - tailSize + end, tail.constData() + end, directory);
    if (directory.status == Read)
        directory.status = ZipLocalHeaders::check(archive, directory.entries, directory.offset);
    for (qsizetype i = 0; directory.status == Read && i < directory.entries.size(); ++i)
        directory.status = checkName(directory.entries.at(i).name);
    if (directory.status != Read)
        directory.entries.clear();
    return directory;
}

const char* ZipCentralDirectory::reason(Status status)
{
    switch (status) {
    case Read: break;
    case NotRead: return "cannot be opened";
    case NotAnArchive: return "no zip archive";
    case Spanned: return "spanned archive";
    case Zip64: return "zip64 not supported";
    case DamagedDirectory: return "damaged directory";
    case Encrypted: return "encrypted entry";
    case UnsupportedMethod: return "unsupported method";
    case NoLocalHeader: return "no local header";
    case LocalHeaderDiffers: return "local header differs";
    case DataBeyondDirectory: return "entry data beyond the directory";
    case OverlappingEntries: return "overlapping entries";
    case EmptyName: return "empty name";
    case ZeroInName: return "zero byte in a name";
    case NameTooLong: return "name too long";
    case NameTooDeep: return "name too deep";
    }
    return "";
}
