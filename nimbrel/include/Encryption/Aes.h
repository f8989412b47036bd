#pragma once

#include "NimbrelExport.h"

#include <memory>
#include <string>

namespace QuilmAes {

class AesPrivate;

NIMBREL_EXPORT extern const unsigned char sbox[256];
NIMBREL_EXPORT extern const unsigned char reverse_sbox[256];

// AES-128 in ECB mode. Results land in the public output buffers; a refused
// call (-1) leaves both as they were.
class NIMBREL_EXPORT Aes
{
public:
    Aes();
    Aes(unsigned char* sboxValues, unsigned char* reverseSboxValues);
    // A copy has its own tables and key schedule and shares the output buffers.
    Aes(const Aes& other);
    Aes& operator=(const Aes& other);
    ~Aes();

    // Exactly `length` bytes of ciphertext in encodeOutput.
    int AesEncode(unsigned char* data, int length, unsigned char* key, int keyLength);
    // `length` bytes of plaintext and a zero byte in decodeOutput.
    int AesDecode(unsigned char* data, int length, unsigned char* key, int keyLength);
    // The whole file; its size must be a positive multiple of 16.
    int AesDecode(const std::string& fileName, unsigned char* key, int keyLength);
    // The whole file, always followed by 1 to 16 zero bytes.
    int AesEncode(const std::string& fileName, unsigned char* key, int keyLength);

    int KeyExpansion(unsigned char* key, int keyLength);
    int TranSTRtoArray(unsigned char* buffer, unsigned char state[4][4]);
    int TranArraytoSTR(unsigned char* buffer, unsigned char state[4][4]);
    int AddRoundKey(unsigned char state[4][4], unsigned int* words);
    int TranBytes(unsigned char state[4][4]);
    int InvTranBytes(unsigned char state[4][4]);
    int ShiftRows(unsigned char state[4][4]);
    int InvShiftRows(unsigned char state[4][4]);
    int MixCols(unsigned char state[4][4]);
    int InvMixCols(unsigned char state[4][4]);
    unsigned char Gmul(unsigned char a, unsigned char b);

    std::shared_ptr<unsigned char[]> encodeOutput;
    std::shared_ptr<unsigned char[]> decodeOutput;

private:
    // The tables and the key schedule: their layout may change without
    // changing this class.
    std::unique_ptr<AesPrivate> d;
};

} // namespace QuilmAes
