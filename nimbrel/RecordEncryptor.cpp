/*
 * Turns the source into encrypted block records: one read takes up to 512 records' worth of bytes,
 * which are cut into records of at most kMaxPlainLength bytes, each padded to the block size and
 * AES-encoded behind a header that gives its pad flag and ciphertext length, all into the given
 * pass.
 */
#include "RecordEncryptor.h"

#include "ConfigFileParser.h"
#include "Encryption/Aes.h"

#include <QIODevice>

#include <cstring>

namespace Nimbrel {

namespace {

using namespace BlockRecord;

constexpr qint64 kReadLength = qint64(RecordPass::kMaxRecords) * kMaxPlainLength;

// "1" or "0" for the pad flag, then the length as five digits.
void writeHeader(unsigned char* header, bool padded, int cipherLength)
{
    header[0] = padded ? '1' : '0';
    // The digits are written from the last place backwards; a length of 1008 gives the header
    // "101008".
    for (int i = kHeaderLength - 1; i > 0; --i, cipherLength /= 10)
        header[i] = static_cast<unsigned char>('0' + cipherLength % 10);
}

} // namespace

RecordEncryptor::RecordEncryptor()
    : keys(QuilmAes::standardRoundKeys(NIMBREL_CONFIG_KEY))
    , plain(new unsigned char[kReadLength + kBlockLength])
{
}

bool RecordEncryptor::encryptRecords(QIODevice& source, RecordPass& pass)
{
    pass.clear();
    const qint64 n = source.read(reinterpret_cast<char*>(plain.get()), kReadLength);
    if (n <= 0)
        return false;

    // Only the last record can be shorter than kMaxPlainLength.
    for (qint64 offset = 0; offset < n; offset += kMaxPlainLength) {
        const int length = static_cast<int>(qMin<qint64>(kMaxPlainLength, n - offset));
        // Pads to the block size with bytes of the pad count; a full block needs none.
        const int pad = length % kBlockLength != 0 ? kBlockLength - length % kBlockLength : 0;
        // The last record's pad lands in the spare block of room behind the bytes read.
        std::memset(plain.get() + offset + length, pad, static_cast<size_t>(pad));
        const int cipherLength = length + pad;
        unsigned char* out = pass.bytes.get() + pass.length;
        writeHeader(out, pad > 0, cipherLength);
        QuilmAes::encodeBlocks(keys, QuilmAes::sbox, plain.get() + offset, out + kHeaderLength,
                               static_cast<size_t>(cipherLength));
        pass.add(kHeaderLength + cipherLength, length);
    }
    return true;
}

} // namespace Nimbrel
