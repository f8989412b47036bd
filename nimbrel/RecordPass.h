#pragma once

#include "BlockRecord.h"

#include <QtGlobal>

#include <memory>

namespace Nimbrel {

// One pass of a crypt job: the converted records, waiting to be written, and
// what each of them stands for. A job fills one pass while the other is
// written.
struct RecordPass
{
    static constexpr int kMaxRecords = 512;
    // Room for the longest records, headers included.
    static constexpr qint64 kCapacity =
        qint64(kMaxRecords) * (BlockRecord::kHeaderLength + BlockRecord::kMaxCipherLength);

    RecordPass();

    // Appends a record that took `length` bytes at the end of `bytes` and
    // stands for `sourceBytes` of the source.
    void add(qint64 length, int sourceBytes);
    void clear();

    std::unique_ptr<unsigned char[]> bytes;
    qint64 length = 0;
    int count = 0;
    int outputLengths[kMaxRecords];
    int consumed[kMaxRecords];
};

} // namespace Nimbrel
