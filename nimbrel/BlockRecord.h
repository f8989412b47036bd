#pragma once

namespace Nimbrel {

// The block-record format: records of a six-byte header (pad flag "0" or "1",
// then the ciphertext's length as five digits) and AES-128 ciphertext.
namespace BlockRecord {

constexpr int kHeaderLength = 6;
constexpr int kBlockLength = 16;
// The most source bytes a record holds. Whole blocks, so they need no pad:
// the longest ciphertext is as long.
constexpr int kMaxPlainLength = 1024;
constexpr int kMaxCipherLength = kMaxPlainLength;

} // namespace BlockRecord

} // namespace Nimbrel
