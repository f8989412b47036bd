// Runs the zip reader's fuzz target on its seeds and on every input that once made it fail
// (fuzz/regressions/fuzz_zip_reader), so that a mended failure stays mended in every build.
#include "ZipFuzzSeeds.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

class TestZipFuzzReplay : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void TestZipFuzzReplay::replay_data()
{
    QTest::addColumn<QByteArray>("input");
    for (const auto& [name, archive] : zipFuzzSeeds())
        QTest::newRow(qPrintable("seed " + name)) << archive;
    const QDir regressions(QStringLiteral(FUZZ_REGRESSIONS_DIR));
    for (const QString& name : regressions.entryList(QDir::Files)) {
        QFile input(regressions.filePath(name));
        QVERIFY(input.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable("regression " + name)) << input.readAll();
    }
}

// The target aborts when one of its checks fails; in the sanitizer build a memory error
// ends it as well.
void TestZipFuzzReplay::replay()
{
    QFETCH(QByteArray, input);
    QCOMPARE(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size())), 0);
}

QTEST_GUILESS_MAIN(TestZipFuzzReplay)
#include "tst_ZipFuzzReplay.moc"
