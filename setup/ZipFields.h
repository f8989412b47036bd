#pragma once

#include <QIODevice>
#include <QtEndian>

// The little-endian fields of zip records, and reads of records at their offsets.
namespace ZipFields {

inline quint16 read16(const char* at)
{
    return qFromLittleEndian<quint16>(at);
}

inline quint32 read32(const char* at)
{
    return qFromLittleEndian<quint32>(at);
}

inline bool readAt(QIODevice& device, qint64 offset, char* into, qint64 size)
{
    return device.seek(offset) && device.read(into, size) == size;
}

} // namespace ZipFields
