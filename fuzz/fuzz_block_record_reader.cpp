// Feeds arbitrary bytes to the record decryptor as a whole encrypted file.
#include "RecordDecryptor.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fromRawData wraps the fuzzer's bytes without copying, so input is valid only for this call.
    QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    qint64 output = 0;

    Nimbrel::RecordDecryptor decryptor;
    Nimbrel::RecordPass pass;
    qint64 consumed = 0;
    // Runs pass by pass until the source is at its end or a pass returns anything other than
    // RecordsRead.
    while (!decryptor.atEnd(source)) {
        const Nimbrel::RecordDecryptor::Result result = decryptor.decryptRecords(source, pass);
        qint64 plain = 0;
        for (int i = 0; i < pass.count; ++i) {
            const int length = pass.consumed[i];
            // Each record's ciphertext must be whole blocks, between one block and
            // kMaxCipherLength bytes; any other length aborts, which the fuzzer reports as a
            // crash.
            if (length <= 0 || length > Nimbrel::BlockRecord::kMaxCipherLength
                || length % Nimbrel::BlockRecord::kBlockLength != 0)
                std::abort();
            consumed += length;
            plain += pass.outputLengths[i];
        }
        // A pass's length must equal the sum of its records' output lengths and must fit its
        // capacity.
        if (plain != pass.length || pass.length > Nimbrel::RecordPass::kCapacity)
            std::abort();
        output += plain;
        if (result != Nimbrel::RecordDecryptor::RecordsRead)
            break;
    }
    // Plaintext never outgrows the ciphertext it came from.
    if (output > consumed || consumed > static_cast<qint64>(size))
        std::abort();
    return 0;
}
