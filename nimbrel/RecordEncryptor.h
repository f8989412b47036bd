#pragma once

#include "Encryption/AesBlocks_p.h"
#include "RecordPass.h"

#include <QtGlobal>

#include <memory>

class QIODevice;

namespace Nimbrel {

// Encrypts the source into block records, each the ciphertext of at most
// 1024 source bytes behind its header. Reads many records' worth at once.
class RecordEncryptor
{
public:
    RecordEncryptor();

    // The records of the source's next bytes, into `pass`; false when the
    // read fails.
    bool encryptRecords(QIODevice& source, RecordPass& pass);

private:
    QuilmAes::AesRoundKeys keys;
    // The source bytes, with room for the pad of the last record.
    std::unique_ptr<unsigned char[]> plain;
};

} // namespace Nimbrel
