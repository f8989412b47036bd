/*
 * Streams the data of one entry at a time into a caller's sink, inflating deflated entries with
 * zlib and computing the CRC-32 of what it passes on. Two 256 KiB buffers and one raw-deflate
 * stream serve every entry. The stream is set up on first use, reset for each later entry and
 * ended by the destructor. Each read first seeks the archive to the entry's data and refuses data
 * that reaches past the directory. The result is Complete only when the sink took every byte and
 * the CRC matches.
 */
#include "ZipEntryReader.h"

namespace {

constexpr qsizetype kBufferSize = 256 * 1024;

quint32 updatedCrc(quint32 crc, const QByteArray& buffer, qint64 size)
{
    return quint32(crc32(crc, reinterpret_cast<const Bytef*>(buffer.constData()), uInt(size)));
}

} // namespace

ZipEntryReader::ZipEntryReader(QIODevice& archive, const ZipCentralDirectory& directory)
    : archive(archive)
    , dataEnd(directory.offset)
    , input(kBufferSize, Qt::Uninitialized)
    , output(kBufferSize, Qt::Uninitialized)
{
}

ZipEntryReader::~ZipEntryReader()
{
    if (inflating)
        inflateEnd(&stream);
}

ZipEntryReader::Result ZipEntryReader::read(const ZipDirectoryEntry& entry, const Sink& sink)
{
    // dataEnd is the directory offset, so an entry whose data would run into the directory is
    // Unreadable before any byte is read.
    if (entry.dataOffset + entry.compressedSize > dataEnd || !archive.seek(entry.dataOffset))
        return Unreadable;
    quint32 crc = quint32(crc32(0, nullptr, 0));
    const Result result = entry.method == 0 ? copyStored(entry, sink, crc) : inflate(entry, sink, crc);
    if (result != Complete)
        return result;
    return crc == entry.crc32 ? Complete : Damaged;
}

ZipEntryReader::Result ZipEntryReader::copyStored(const ZipDirectoryEntry& entry, const Sink& sink, quint32& crc)
{
    qint64 left = entry.size;
    while (left > 0) {
        const qint64 got = archive.read(input.data(), qMin<qint64>(left, input.size()));
        if (got <= 0)
            return Unreadable;
        crc = updatedCrc(crc, input, got);
        // A sink that returns false stops the read at once with SinkFailed.
        if (!sink(input.constData(), got))
            return SinkFailed;
        left -= got;
    }
    return Complete;
}

ZipEntryReader::Result ZipEntryReader::inflate(const ZipDirectoryEntry& entry, const Sink& sink, quint32& crc)
{
    // An empty entry may have no deflate stream at all.
    if (entry.compressedSize == 0)
        return entry.size == 0 ? Complete : Damaged;
    if (!inflating) {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) // raw deflate, as zip stores it
            return Damaged;
        inflating = true;
    } else if (inflateReset(&stream) != Z_OK) {
        return Damaged;
    }

    qint64 inputLeft = entry.compressedSize;
    qint64 outputLeft = entry.size;
    stream.avail_in = 0;
    for (;;) {
        if (stream.avail_in == 0 && inputLeft > 0) {
            const qint64 got = archive.read(input.data(), qMin<qint64>(inputLeft, input.size()));
            if (got <= 0)
                return Unreadable;
            inputLeft -= got;
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = uInt(got);
        }
        // Room for one byte more than declared: a stream that fills it goes on too long.
        const qint64 room = qMin<qint64>(outputLeft + 1, output.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = uInt(room);
        const int status = ::inflate(&stream, Z_NO_FLUSH);
        const qint64 produced = room - stream.avail_out;
        // Example: an entry declared as 10 bytes gets room for 11, and producing the 11th byte is
        // Damaged. A stream longer than declared therefore never passes more than its size to the
        // sink.
        if (produced > outputLeft)
            return Damaged;
        if (produced > 0) {
            crc = updatedCrc(crc, output, produced);
            if (!sink(output.constData(), produced))
                return SinkFailed;
            outputLeft -= produced;
        }
        if (status == Z_STREAM_END)
            return outputLeft == 0 ? Complete : Damaged;
        // Z_BUF_ERROR only means no progress this round; the check below catches a stream that has
        // no input left.
        if (status != Z_OK && status != Z_BUF_ERROR)
            return Damaged;
        // All input used and nothing more comes: the stream is cut short.
        if (stream.avail_in == 0 && inputLeft == 0 && produced == 0)
            return Damaged;
    }
}
