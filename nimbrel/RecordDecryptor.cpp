#include "RecordDecryptor.h"

#include "ConfigFileParser.h"
#include "Encryption/Aes.h"

#include <QIODevice>

#include <cstring>

namespace Nimbrel {

namespace {

using namespace BlockRecord;

constexpr qint64 kInputCapacity = RecordPass::kCapacity;

// The ciphertext's length in a header of a flag "0" or "1" and five digits;
// 0 for any other header.
int cipherLength(const unsigned char* header)
{
    if (header[0] != '0' && header[0] != '1')
        return 0;
    int value = 0;
    for (int i = 1; i < kHeaderLength; ++i) {
        if (header[i] < '0' || header[i] > '9')
            return 0;
        value = 10 * value + (header[i] - '0');
    }
    return value;
}

// A flagged record's plaintext ends in 1 to 16 pad bytes, each holding their
// count; the count, or -1 when the end is anything else.
int padLength(const unsigned char* plain, int length)
{
    const int pad = plain[length - 1];
    if (pad < 1 || pad > kBlockLength)
        return -1;
    for (int i = length - pad; i < length - 1; ++i) {
        if (plain[i] != pad)
            return -1;
    }
    return pad;
}

} // namespace

RecordDecryptor::RecordDecryptor()
    : keys(QuilmAes::standardRoundKeys(NIMBREL_CONFIG_KEY))
    , input(new unsigned char[kInputCapacity])
{
}

bool RecordDecryptor::atEnd(QIODevice& source) const
{
    return begin == end && source.atEnd();
}

RecordDecryptor::Result RecordDecryptor::decryptRecords(QIODevice& source, RecordPass& pass)
{
    // A record the last read cut short moves to the front and is completed.
    std::memmove(input.get(), input.get() + begin, static_cast<size_t>(end - begin));
    end -= begin;
    begin = 0;
    const qint64 got = source.read(reinterpret_cast<char*>(input.get() + end), kInputCapacity - end);
    if (got > 0)
        end += got;
    const bool readFailed = got < 0;
    return decodeRecords(!readFailed && source.atEnd(), readFailed, pass);
}

// A record needs all its bytes in the buffer. Bytes that the end of the
// source cuts off short of a whole record are damage, as is any header or pad
// that no writer of the format makes.
RecordDecryptor::Result RecordDecryptor::decodeRecords(bool sourceEnded, bool readFailed, RecordPass& pass)
{
    pass.clear();
    if (readFailed && begin == end)
        return HeaderReadFailed;

    while (pass.count < RecordPass::kMaxRecords && begin < end) {
        const qint64 available = end - begin;
        if (available < kHeaderLength) {
            if (sourceEnded)
                return HeaderInvalid;
            return readFailed ? HeaderReadFailed : RecordsRead;
        }
        const unsigned char* header = input.get() + begin;
        const int length = cipherLength(header);
        if (length <= 0 || length > kMaxCipherLength)
            return HeaderInvalid;
        if (available - kHeaderLength < length)
            return sourceEnded || readFailed ? ContentReadFailed : RecordsRead;
        if (length % kBlockLength != 0)
            return DecodeFailed;

        unsigned char* plain = pass.bytes.get() + pass.length;
        QuilmAes::decodeBlocks(keys, QuilmAes::reverse_sbox, header + kHeaderLength, plain,
                               static_cast<size_t>(length));
        const int pad = header[0] == '1' ? padLength(plain, length) : 0;
        if (pad < 0)
            return PadInvalid;

        begin += kHeaderLength + length;
        pass.add(length - pad, length);
    }
    return RecordsRead;
}

} // namespace Nimbrel
