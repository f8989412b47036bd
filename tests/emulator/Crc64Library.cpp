// CRC-64/ECMA-182 for the emulator, loaded through ctypes: Python's own loop
// takes seconds per MiB. Written apart from the client layer's (one byte at
// a time by one table), so the tests still hold the client's checksums
// against a computation of their own.
#include <cstddef>
#include <cstdint>

namespace {

struct Table
{
    uint64_t entry[256];

    Table()
    {
        for (uint64_t i = 0; i < 256; ++i) {
            uint64_t crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0xC96C5795D7870F42ULL : crc >> 1;
            entry[i] = crc;
        }
    }
};

const Table kTable;

} // namespace

extern "C" uint64_t oss_emulator_crc64(uint64_t crc, const void* data, size_t length);

extern "C" uint64_t oss_emulator_crc64(uint64_t crc, const void* data, size_t length)
{
    const auto* byte = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = kTable.entry[(crc ^ byte[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
