// Unpacks arbitrary bytes as a downloaded upgrade archive into a fresh folder: whatever the
// bytes, nothing lands beside the destination, and an unpacking that fails leaves it empty.
#include "ArchiveExtraction.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QTemporaryDir folder;
    QFile archive(folder.filePath(QStringLiteral("Salvix Setup.zip")));
    if (!folder.isValid() || !archive.open(QIODevice::WriteOnly)
        || archive.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort();
    archive.close();

    const QString dest = folder.filePath(QStringLiteral("Upgrade"));
    const bool extracted = extractZipToPath(archive.fileName(), dest);
    const QStringList beside =
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QStringList expected{QStringLiteral("Salvix Setup.zip"), QStringLiteral("Upgrade")};
    if (beside != expected && beside != expected.mid(0, 1))
        std::abort();
    if (!extracted && !QDir(dest).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        std::abort();
    // Names that are not UTF-8 are beyond QTemporaryDir's removal.
    forceRemoveDir(dest);
    return 0;
}
