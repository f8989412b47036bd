// Writes starting inputs for the fuzz targets into three folders.
#include "RecordEncryptor.h"
#include "ZipFuzzSeeds.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>

namespace {

// True only if the file opened and every byte was written.
bool writeSeed(const QString& folder, const QString& name, const QByteArray& bytes)
{
    QFile file(QDir(folder).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray blockFile(const QByteArray& plain)
{
    QByteArray source = plain;
    QBuffer in(&source);
    in.open(QIODevice::ReadOnly);
    QByteArray records;
    Nimbrel::RecordEncryptor encryptor;
    Nimbrel::RecordPass pass;
    // Encrypts pass by pass and appends each pass's output; a failed pass ends the loop, keeping
    // the records before it.
    while (!in.atEnd() && encryptor.encryptRecords(in, pass))
        records.append(reinterpret_cast<const char*>(pass.bytes.get()), pass.length);
    return records;
}

} // namespace

int main(int argc, char* argv[])
{
    // Exactly three folder arguments are needed; otherwise the status is 2, apart from status 1
    // for a seed that could not be written.
    if (argc != 4)
        return 2;
    const QString readerSeeds = QString::fromLocal8Bit(argv[1]);
    const QString parserSeeds = QString::fromLocal8Bit(argv[2]);
    const QString zipSeeds = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(readerSeeds);
    QDir().mkpath(parserSeeds);
    QDir().mkpath(zipSeeds);

    bool ok = true;
    // Sizes around the 16-byte block and the 1024-byte record: 15, 16 and 17 straddle one block,
    // 1024 and 1025 one record, and 2500 spans three records.
    for (int size : {1, 15, 16, 17, 100, 1024, 1025, 2500}) {
        QByteArray plain(size, '\0');
        for (int i = 0; i < size; ++i)
            plain[i] = static_cast<char>(i * 31 + 7);
        ok &= writeSeed(readerSeeds, QString("records-%1").arg(size), blockFile(plain));
    }
    ok &= writeSeed(parserSeeds, "valid", "host=oss.example.com\nbucket=b\naccessId=id\naccessSecret=secret");
    ok &= writeSeed(parserSeeds, "crlf", "host=h\r\nbucket=b\r\naccessId=i\r\naccessSecret=s\r\n");
    // The explicit length 42 keeps the embedded null byte, at which the char* constructor would
    // stop.
    ok &= writeSeed(parserSeeds, "zero", QByteArray("host=h\nbucket=b\0\naccessId=i\naccessSecret=s", 42));
    // Each zip seed is written under its set's name with ".zip" added.
    for (const auto& [name, archive] : zipFuzzSeeds())
        ok &= writeSeed(zipSeeds, name + ".zip", archive);
    // Each seed is attempted even after one fails, since ok is combined with &=.
    return ok ? 0 : 1;
}
