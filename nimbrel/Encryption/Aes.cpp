/*
 * Encrypts and decrypts caller buffers or whole files with AES-128 in ECB, block by block, and
 * keeps each result in the object's encode or decode output. AesPrivate holds the object's own
 * S-box pair, the key schedule and the round keys prepared for the block loops. useKey expands
 * again only when the 16 key bytes differ from the last ones, so repeated calls with one key reuse
 * the schedule. The prepared keys let encodeBlocks and decodeBlocks use the processor's
 * instructions only when both tables equal the built-in ones. The single-step methods turn a 4x4
 * state into rows, apply one round step and turn it back.
 */
#include "Encryption/Aes.h"

#include "Encryption/AesBlocks_p.h"
#include "Encryption/AesRows.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace QuilmAes {

using namespace AesRows;

// Sixteen values a row, as the tables are printed.
// clang-format off
const unsigned char sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

const unsigned char reverse_sbox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};
// clang-format on

namespace {

// Multiplication by x in GF(2^8), without a data-dependent branch.
inline unsigned char xtime(unsigned char a)
{
    // (a >> 7) is 0 or 1, so its negation masks 0x1b in only when the top bit was set, and the
    // cast drops the shifted-out bit; for example 0x80 gives 0x100 ^ 0x1b, which becomes 0x1b.
    return static_cast<unsigned char>((a << 1) ^ (0x1b & -(a >> 7)));
}

bool validLengths(const unsigned char* data, int length, const unsigned char* key, int keyLength)
{
    // Lengths must be non-negative multiples of 16 and the key non-null; data may be null only for
    // an empty input, which then encodes to an empty output.
    return length >= 0 && length % 16 == 0 && keyLength % 16 == 0 && key && (data || length == 0);
}

struct FileCloser
{
    // unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null.
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The whole file into a zeroed buffer of length + 1 bytes. The decoder wants
// the size as it is; the encoder rounds it up past the next block boundary.
bool readWholeFile(const std::string& fileName, bool padToBlock, std::unique_ptr<unsigned char[]>& bytes, int& length)
{
    // An empty name is refused before fopen is tried.
    if (fileName.empty())
        return false;
    FilePtr file(std::fopen(fileName.c_str(), "rb"));
    if (!file)
        return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    // A failing ftell gives -1, which the size check below refuses together with an empty file;
    // the INT_MAX - 32 bound keeps the padded length plus the terminator byte within int.
    const long size = std::ftell(file.get());
    // The buffer forms take an int length.
    if (size <= 0 || size > INT_MAX - 32)
        return false;
    // The decoder takes only whole blocks, so a file whose size is not a multiple of 16 is refused
    // here.
    if (!padToBlock && size % 16 != 0)
        return false;
    std::rewind(file.get());
    // Padding always adds a block: 20 bytes give 20 / 16 * 16 + 16 = 32, and an aligned 32 bytes
    // give 48, so the tail is always zeros.
    length = padToBlock ? static_cast<int>(size / 16 * 16 + 16) : static_cast<int>(size);
    // The trailing () zero-fills the buffer, which supplies the padding bytes and the extra byte
    // past length.
    bytes.reset(new unsigned char[length + 1]());
    // A short read leaves the rest zero.
    std::fread(bytes.get(), 1, static_cast<size_t>(size), file.get());
    return true;
}

} // namespace

class AesPrivate
{
public:
    AesPrivate(const unsigned char* sboxValues, const unsigned char* reverseSboxValues);

    void expand(const unsigned char* key);
    // Callers pass the same key call after call; its schedule is kept.
    void useKey(const unsigned char* key);

    // Words 0-43: the key schedule; 44-87: its round keys in reverse order.
    unsigned int roundKeys[88];
    unsigned char sboxTable[256];
    unsigned char reverseSboxTable[256];
    // The key the schedule was expanded from, and the schedule made ready for
    // the block loops (the processor's AES instructions only when both
    // tables are the standard ones).
    unsigned char expandedKey[16];
    bool keyExpanded = false;
    bool standardTables = true;
    AesRoundKeys preparedKeys;
};

// Both tables are copied, so the caller's arrays need not outlive the object; one differing entry
// in either table turns off the processor's instructions for every key prepared later.
AesPrivate::AesPrivate(const unsigned char* sboxValues, const unsigned char* reverseSboxValues)
{
    std::memset(roundKeys, 0, sizeof roundKeys);
    std::memset(expandedKey, 0, sizeof expandedKey);
    std::memcpy(sboxTable, sboxValues, sizeof sboxTable);
    std::memcpy(reverseSboxTable, reverseSboxValues, sizeof reverseSboxTable);
    standardTables = std::memcmp(sboxTable, sbox, sizeof sboxTable) == 0
                     && std::memcmp(reverseSboxTable, reverse_sbox, sizeof reverseSboxTable) == 0;
}

// expandKey reads sboxTable, so a custom S-box changes the schedule itself; the key is remembered
// only after preparation so useKey can compare against it.
void AesPrivate::expand(const unsigned char* key)
{
    expandKey(key, sboxTable, roundKeys);
    prepareRoundKeys(roundKeys, standardTables, preparedKeys);
    std::memcpy(expandedKey, key, sizeof expandedKey);
    keyExpanded = true;
}

void AesPrivate::useKey(const unsigned char* key)
{
    // Only the first 16 bytes are compared, matching the 16 bytes that expansion reads.
    if (!keyExpanded || std::memcmp(expandedKey, key, sizeof expandedKey) != 0)
        expand(key);
}

Aes::Aes()
    : d(std::make_unique<AesPrivate>(sbox, reverse_sbox))
{
}

Aes::Aes(unsigned char* sboxValues, unsigned char* reverseSboxValues)
    : d(std::make_unique<AesPrivate>(sboxValues, reverseSboxValues))
{
}

// AesPrivate is copied by value, schedule and keyExpanded included, so the copy skips expansion
// for the same key.
Aes::Aes(const Aes& other)
    : encodeOutput(other.encodeOutput)
    , decodeOutput(other.decodeOutput)
    , d(std::make_unique<AesPrivate>(*other.d))
{
}

Aes& Aes::operator=(const Aes& other)
{
    encodeOutput = other.encodeOutput;
    decodeOutput = other.decodeOutput;
    *d = *other.d;
    return *this;
}

Aes::~Aes()
{
    encodeOutput.reset();
    decodeOutput.reset();
}

int Aes::AesEncode(unsigned char* data, int length, unsigned char* key, int keyLength)
{
    if (!validLengths(data, length, key, keyLength))
        return -1;
    // The key is settled before the block loop so preparedKeys match it.
    d->useKey(key);
    // A fresh buffer each call, so an earlier result is not overwritten in place.
    std::shared_ptr<unsigned char[]> output(new unsigned char[length]);
    encodeBlocks(d->preparedKeys, d->sboxTable, data, output.get(), static_cast<std::size_t>(length));
    encodeOutput = output;
    return 0;
}

int Aes::AesDecode(unsigned char* data, int length, unsigned char* key, int keyLength)
{
    if (!validLengths(data, length, key, keyLength))
        return -1;
    d->useKey(key);
    // Eight bytes of slack hold the terminator written at output[length].
    std::shared_ptr<unsigned char[]> output(new unsigned char[length + 8]);
    decodeBlocks(d->preparedKeys, d->reverseSboxTable, data, output.get(), static_cast<std::size_t>(length));
    // Lets a caller read the plaintext as a C string.
    output[length] = 0;
    decodeOutput = output;
    return 0;
}

// The file must be whole blocks; the zero byte readWholeFile adds past length is not passed on.
int Aes::AesDecode(const std::string& fileName, unsigned char* key, int keyLength)
{
    std::unique_ptr<unsigned char[]> bytes;
    int length = 0;
    if (!readWholeFile(fileName, false, bytes, length))
        return -1;
    return AesDecode(bytes.get(), length, key, keyLength);
}

// A 20-byte file is encrypted as 32 bytes, its last 12 zeros.
int Aes::AesEncode(const std::string& fileName, unsigned char* key, int keyLength)
{
    std::unique_ptr<unsigned char[]> bytes;
    int length = 0;
    if (!readWholeFile(fileName, true, bytes, length))
        return -1;
    return AesEncode(bytes.get(), length, key, keyLength);
}

// keyLength is ignored, and expansion runs even when the key equals the last one.
int Aes::KeyExpansion(unsigned char* key, int /*keyLength*/)
{
    d->expand(key);
    return 0;
}

int Aes::TranSTRtoArray(unsigned char* buffer, unsigned char state[4][4])
{
    toArray(fromBuffer(buffer), state);
    return 0;
}

int Aes::TranArraytoSTR(unsigned char* buffer, unsigned char state[4][4])
{
    toBuffer(fromArray(state), buffer);
    return 0;
}

int Aes::AddRoundKey(unsigned char state[4][4], unsigned int* words)
{
    // The words are read as a round key in row form and combined with the state.
    Rows rows = fromArray(state);
    addRoundKey(rows, keyRows(words));
    toArray(rows, state);
    return 0;
}

// Uses the object's own table, so a custom S-box applies here too.
int Aes::TranBytes(unsigned char state[4][4])
{
    Rows rows = fromArray(state);
    substitute(d->sboxTable, rows);
    toArray(rows, state);
    return 0;
}

int Aes::InvTranBytes(unsigned char state[4][4])
{
    Rows rows = fromArray(state);
    substitute(d->reverseSboxTable, rows);
    toArray(rows, state);
    return 0;
}

int Aes::ShiftRows(unsigned char state[4][4])
{
    Rows rows = fromArray(state);
    shiftRows(rows);
    toArray(rows, state);
    return 0;
}

int Aes::InvShiftRows(unsigned char state[4][4])
{
    Rows rows = fromArray(state);
    invShiftRows(rows);
    toArray(rows, state);
    return 0;
}

int Aes::MixCols(unsigned char state[4][4])
{
    Rows rows = fromArray(state);
    mixColumns(rows);
    toArray(rows, state);
    return 0;
}

int Aes::InvMixCols(unsigned char state[4][4])
{
    Rows rows = fromArray(state);
    invMixColumns(rows);
    toArray(rows, state);
    return 0;
}

// Shift-and-add: each set bit of b adds the current a, and a is doubled by xtime each step; 0x57
// times 0x13 adds 0x57, 0xae and 0x07 (bits 0, 1 and 4) to give 0xfe.
unsigned char Aes::Gmul(unsigned char a, unsigned char b)
{
    unsigned char product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // -(b & 1) is 0 or all ones, so a is added without a branch.
        product ^= a & -(b & 1);
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

} // namespace QuilmAes
