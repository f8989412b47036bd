#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <optional>

// Hand-made archives, written byte by byte rather than through a zip writer, so that
// every name lands in the archive exactly as given and every declared value can lie:
// fixtures can hold what no well-behaved archiver would write.
struct ZipEntry
{
    enum Kind { Dir, File, Executable, Link };
    ZipEntry(Kind kind, const QString& name, const QByteArray& data)
        : kind(kind)
        , name(name)
        , data(data)
    {
    }

    Kind kind;
    QString name;
    QByteArray data; // file content, or link target
    bool deflated = false; // raw deflate (method 8), else stored
    std::optional<QByteArray> rawName; // the name's bytes, not flagged as UTF-8
    std::optional<QByteArray> payload; // the bytes stored for the data, as they are
    std::optional<quint32> crc; // declared CRC-32, else the data's
    std::optional<quint32> size; // declared size, else the data's
    std::optional<quint32> compressedSize; // declared, else the payload's
    std::optional<quint32> mode; // Unix file type and mode, else the kind's
    std::optional<quint16> method; // else 8 when deflated, 0 when stored
    std::optional<quint16> flags; // else the UTF-8 flag for names outside ASCII
    // The local header where it disagrees with the directory.
    std::optional<QByteArray> localName;
    std::optional<quint16> localMethod;
    std::optional<quint16> localFlags;
    QByteArray localExtra; // extra field of the local header
    // Where the directory says the local header is; no local header of its own is written
    // then. sharesLocalOf names an earlier entry whose local header it points at.
    std::optional<quint32> offset;
    std::optional<qsizetype> sharesLocalOf;
};

namespace ZipBytes {

inline void append16(QByteArray& out, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

inline void append32(QByteArray& out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// Unix file type and mode, as kept in the upper half of the external attributes.
inline quint32 unixMode(ZipEntry::Kind kind)
{
    switch (kind) {
    case ZipEntry::Dir: return 040755;
    case ZipEntry::Link: return 0120777;
    case ZipEntry::Executable: return 0100755;
    case ZipEntry::File: break;
    }
    return 0100644;
}

// The data as raw deflate, as a zip archive stores it.
inline QByteArray deflateRaw(const QByteArray& data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Info-ZIP's Unicode Path extra field: the UTF-8 name of an entry whose stored name is not
// flagged as UTF-8, with the CRC-32 of the stored name it stands for.
inline QByteArray unicodePathField(const QByteArray& utf8Name, quint32 storedNameCrc)
{
    QByteArray field;
    append16(field, 0x7075);
    append16(field, quint16(5 + utf8Name.size()));
    field.append(char(1)); // version
    append32(field, storedNameCrc);
    return field + utf8Name;
}

inline quint32 crcOf(const QByteArray& data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

} // namespace ZipBytes

inline QByteArray zipBytes(const QList<ZipEntry>& entries)
{
    using namespace ZipBytes;
    const quint16 versionNeeded = 20;
    const quint16 madeByUnix = (3 << 8) | 20;
    QByteArray local;
    QByteArray directory;
    QList<quint32> offsets;
    for (const ZipEntry& entry : entries) {
        const QByteArray name = entry.rawName.value_or(entry.name.toUtf8());
        const bool ascii = std::all_of(name.cbegin(), name.cend(), [](char c) { return (c & 0x80) == 0; });
        const quint16 flags = entry.flags.value_or(ascii || entry.rawName ? 0 : 0x0800); // names in UTF-8
        const quint32 crc = entry.crc.value_or(crcOf(entry.data));
        const quint32 size = entry.size.value_or(entry.data.size());
        const QByteArray payload = entry.payload.value_or(entry.deflated ? deflateRaw(entry.data) : entry.data);
        // The fixtures stay far below the 4 GiB that the format's 32-bit fields hold.
        const quint32 compressedSize = entry.compressedSize.value_or(quint32(payload.size()));
        const quint16 method = entry.method.value_or(entry.deflated ? 8 : 0);
        const bool ownLocal = !entry.offset && !entry.sharesLocalOf;
        const quint32 offset =
            entry.sharesLocalOf ? offsets.at(*entry.sharesLocalOf) : entry.offset.value_or(quint32(local.size()));
        offsets.append(offset);

        if (ownLocal) {
            const QByteArray localName = entry.localName.value_or(name);
            append32(local, 0x04034b50);
            append16(local, versionNeeded);
            append16(local, entry.localFlags.value_or(flags));
            append16(local, entry.localMethod.value_or(method));
            append16(local, 0); // time
            append16(local, 0x21); // date: 1980-01-01
            append32(local, crc);
            append32(local, compressedSize);
            append32(local, size);
            append16(local, localName.size());
            append16(local, entry.localExtra.size());
            local.append(localName);
            local.append(entry.localExtra);
            local.append(payload);
        }

        append32(directory, 0x02014b50);
        append16(directory, madeByUnix);
        append16(directory, versionNeeded);
        append16(directory, flags);
        append16(directory, method);
        append16(directory, 0);
        append16(directory, 0x21);
        append32(directory, crc);
        append32(directory, compressedSize);
        append32(directory, size);
        append16(directory, name.size());
        append16(directory, 0); // extra field
        append16(directory, 0); // comment
        append16(directory, 0); // disk
        append16(directory, 0); // internal attributes
        append32(directory, entry.mode.value_or(unixMode(entry.kind)) << 16);
        append32(directory, offset);
        directory.append(name);
    }

    QByteArray archive = local + directory;
    append32(archive, 0x06054b50);
    append16(archive, 0); // this disk
    append16(archive, 0); // disk of the directory
    append16(archive, entries.size());
    append16(archive, entries.size());
    append32(archive, quint32(directory.size()));
    append32(archive, quint32(local.size()));
    append16(archive, 0); // comment
    return archive;
}

// The end records of zip64 before the classic one, whose fields then say "see zip64".
inline QByteArray withZip64EndRecords(QByteArray archive)
{
    using namespace ZipBytes;
    const qsizetype end = archive.size() - 22;
    const quint16 count = qFromLittleEndian<quint16>(archive.constData() + end + 10);
    const quint32 size = qFromLittleEndian<quint32>(archive.constData() + end + 12);
    const quint32 offset = qFromLittleEndian<quint32>(archive.constData() + end + 16);
    QByteArray records;
    append32(records, 0x06064b50);
    append32(records, 44);
    append32(records, 0); // the size field's upper half
    append16(records, 45);
    append16(records, 45);
    append32(records, 0);
    append32(records, 0);
    for (quint64 value : {quint64(count), quint64(count), quint64(size), quint64(offset)}) {
        append32(records, quint32(value));
        append32(records, quint32(value >> 32));
    }
    append32(records, 0x07064b50);
    append32(records, 0);
    append32(records, quint32(end));
    append32(records, 0);
    append32(records, 1);
    QByteArray classic = archive.mid(end);
    for (int at : {8, 10})
        classic.replace(at, 2, "\xff\xff");
    for (int at : {12, 16})
        classic.replace(at, 4, "\xff\xff\xff\xff");
    return archive.left(end) + records + classic;
}

inline bool writeZip(const QString& path, const QList<ZipEntry>& entries)
{
    QFile file(path);
    const QByteArray archive = zipBytes(entries);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(archive) == archive.size();
}

// Raw deflate of size zero bytes, made in pieces so that the test never holds them.
inline QByteArray deflatedZeros(qint64 size)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (qint64 left = size; left >= 0;) {
        const qint64 piece = qMin<qint64>(left, zeros.size());
        left -= piece;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(piece);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, flush);
            out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&stream);
    return out;
}
