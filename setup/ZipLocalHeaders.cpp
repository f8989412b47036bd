/*
 * Checks each entry's local header against its central directory record, then checks that no two
 * entries share bytes. check runs checkHeader on the entries in order, which reads the header with
 * its name and extras, sets dataOffset and may take a UTF-8 name from a matching Unicode Path
 * field; the first failure returns its status and leaves the earlier entries already updated.
 * checkOverlaps runs only after all headers pass, since its spans need every entry's dataOffset.
 */
#include "ZipLocalHeaders.h"

#include "ZipFields.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <zlib.h>

namespace {

using Status = ZipCentralDirectory::Status;
using ZipFields::read16;
using ZipFields::read32;
using ZipFields::readAt;

constexpr quint32 kLocalHeaderSignature = 0x04034b50;
constexpr qsizetype kLocalHeaderSize = 30;
constexpr quint16 kUnicodePathField = 0x7075;
constexpr char kUnicodePathVersion = 1;
// Room for the usual extra fields, so that most headers take one read.
constexpr qsizetype kUsualExtraSize = 256;

// The UTF-8 name of a Unicode Path field among extra fields that stands for storedName;
// empty when there is none.
QByteArray unicodePath(const char* extra, qsizetype extraSize, const QByteArray& storedName)
{
    // A Unicode Path field is taken only when the CRC-32 it carries equals this CRC-32 of the
    // stored name bytes.
    const auto storedCrc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(storedName.constData()), uInt(storedName.size())));
    // Each extra field is a 2-byte id and a 2-byte size followed by that many bytes; a field
    // running past the block ends the search.
    for (qsizetype at = 0; at + 4 <= extraSize;) {
        const quint16 id = read16(extra + at);
        const qsizetype size = read16(extra + at + 2);
        const char* data = extra + at + 4;
        if (at + 4 + size > extraSize)
            break;
        // The field's data are one version byte, the 4-byte CRC-32, then the name; with exactly 5
        // bytes the name is empty, which the caller treats as no field.
        if (id == kUnicodePathField && size >= 5 && data[0] == kUnicodePathVersion && read32(data + 1) == storedCrc)
            return QByteArray(data + 5, size - 5);
        at += 4 + size;
    }
    return {};
}

Status checkHeader(QIODevice& archive, ZipDirectoryEntry& entry, qint64 directoryOffset)
{
    const qint64 room = directoryOffset - entry.localHeaderOffset;
    // One read covers the fixed part, a name as long as the directory's and 256 bytes of extras,
    // never past the directory; a 10-byte name, for example, gives 296 bytes.
    QByteArray bytes(qMin<qint64>(kLocalHeaderSize + entry.name.size() + kUsualExtraSize, room), Qt::Uninitialized);
    if (bytes.size() < kLocalHeaderSize || !readAt(archive, entry.localHeaderOffset, bytes.data(), bytes.size())
        || read32(bytes.constData()) != kLocalHeaderSignature)
        return ZipCentralDirectory::NoLocalHeader;
    const quint16 nameSize = read16(bytes.constData() + 26);
    const quint16 extraSize = read16(bytes.constData() + 28);
    const qsizetype headerSize = kLocalHeaderSize + nameSize + extraSize;
    entry.dataOffset = entry.localHeaderOffset + headerSize;
    // The span is checked before the header fields, so data running past the directory is reported
    // as such even when the fields also differ.
    if (entry.dataOffset + entry.compressedSize > directoryOffset)
        return ZipCentralDirectory::DataBeyondDirectory;
    if (read16(bytes.constData() + 6) != entry.flags || read16(bytes.constData() + 8) != entry.method
        || nameSize != entry.name.size())
        return ZipCentralDirectory::LocalHeaderDiffers;

    const qsizetype first = bytes.size();
    if (headerSize > first) {
        bytes.resize(headerSize);
        if (!readAt(archive, entry.localHeaderOffset + first, bytes.data() + first, headerSize - first))
            return ZipCentralDirectory::NoLocalHeader;
    }
    const char* name = bytes.constData() + kLocalHeaderSize;
    if (std::memcmp(name, entry.name.constData(), nameSize) != 0)
        return ZipCentralDirectory::LocalHeaderDiffers;
    if (!entry.utf8Name) {
        const QByteArray unicode = unicodePath(name + nameSize, extraSize, entry.name);
        if (!unicode.isEmpty()) {
            entry.name = unicode;
            entry.utf8Name = true;
        }
    }
    return ZipCentralDirectory::Read;
}

// Every entry takes the bytes from its local header to the end of its data.
Status checkOverlaps(const QList<ZipDirectoryEntry>& entries)
{
    QList<std::pair<qint64, qint64>> spans;
    spans.reserve(entries.size());
    for (const ZipDirectoryEntry& entry : entries)
        spans.append({entry.localHeaderOffset, entry.dataOffset + entry.compressedSize});
    std::sort(spans.begin(), spans.end());
    // After sorting by start, an overlap can only show between neighbours; ends are exclusive, so
    // spans 0–100 and 100–200 pass while 0–100 and 90–200 fail.
    for (qsizetype i = 1; i < spans.size(); ++i) {
        if (spans.at(i).first < spans.at(i - 1).second)
            return ZipCentralDirectory::OverlappingEntries;
    }
    return ZipCentralDirectory::Read;
}

} // namespace

namespace ZipLocalHeaders {

ZipCentralDirectory::Status check(QIODevice& archive, QList<ZipDirectoryEntry>& entries, qint64 directoryOffset)
{
    for (ZipDirectoryEntry& entry : entries) {
        const Status checked = checkHeader(archive, entry, directoryOffset);
        if (checked != ZipCentralDirectory::Read)
            return checked;
    }
    return checkOverlaps(entries);
}

} // namespace ZipLocalHeaders
