// The crypt workers' log lines, read through the logger that libNimbrel
// carries and exports.
#include "CryptFixtures.h"
#include "CryptJobs.h"
#include "OssFileDecryption.h"
#include "OssFileEncryption.h"
#include "QuilmLog.h"
#include "QuilmLogDest.h"

#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace CryptFixtures;
using namespace CryptJobs;
using Nimbrel::OssFileDecryption;
using Nimbrel::OssFileEncryption;

namespace {

// Written by the logger's delivering thread through collect and read by takeLines on the test
// thread.
QMutex linesMutex;
QStringList capturedLines;

void collect(const QString& message, QuilmLogging::Level)
{
    const QMutexLocker locker(&linesMutex);
    capturedLines.append(message);
}

// The lines written since the last call; a marker line shows the writer
// thread has caught up.
QStringList takeLines()
{
    // Unique for each call, so a marker left over from an earlier call can never end this wait.
    const QString marker = "[ test ] " + QUuid::createUuid().toString();
    // Goes through the same logger as the workers' lines, so once it is captured, every line
    // logged before it has been captured too.
    QLOG_INFO() << marker;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        {
            const QMutexLocker locker(&linesMutex);
            for (qsizetype at = 0; at < capturedLines.size(); ++at) {
                // The lines before the first marker are returned. clear also drops the marker and
                // anything logged after it.
                if (capturedLines.at(at).contains(marker)) {
                    const QStringList lines = capturedLines.mid(0, at);
                    capturedLines.clear();
                    return lines;
                }
            }
        }
        // 2000 tries of 5 ms give the writer about 10 s to catch up.
        QThread::msleep(5);
    }
    // A line that no expected list contains, so the comparisons fail visibly instead of passing on
    // an empty list.
    return {"<marker never arrived>"};
}

// Every line of the crypt workers is written at Info; the returned list holds
// the messages without level and time.
QStringList messages(const QStringList& lines)
{
    QStringList result;
    for (const QString& line : lines) {
        // A single non-Info line replaces the whole result with one entry that names it, so the
        // caller's comparison fails and shows that line.
        if (!line.startsWith("INFO "))
            return {"not at Info: " + line};
        // Keeps the text from the fourth space-separated field on. The message's own spaces, such
        // as the double space after "=", stay intact.
        result.append(line.section(' ', 3));
    }
    return result;
}

} // namespace

class TestCryptWorkerLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void encryptionLines();
    void decryptionFailureLines_data();
    void decryptionFailureLines();
    void refusalLines();
    void stoppedLine_data();
    void stoppedLine();
    void writeFailureLines_data();
    void writeFailureLines();
    void closeFailureLines_data();
    void closeFailureLines();
};

void TestCryptWorkerLog::initTestCase()
{
    // A write beyond the file size limit then fails instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QuilmLogging::Logger::instance().addDestination(QuilmLogging::DestinationFactory::MakeFunctorDestination(&collect));
    // Drains whatever was logged before the first test and confirms that the functor destination
    // delivers at all.
    takeLines();
}

void TestCryptWorkerLog::encryptionLines()
{
    // The 100-byte source fits in one record, so exactly three job lines end with a single write
    // success.
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain");
    writeFile(plain, randomBytes(100, 1));
    OssFileEncryption worker;
    QVERIFY(worker.startEncryptionFile(plain.toStdString(), dir.filePath("enc").toStdString()));
    QVERIFY(worker.wait(10000));
    const QStringList lines = messages(takeLines());
    // Start lines on the caller's thread and job lines on the worker thread
    // may interleave; each group keeps its order.
    QCOMPARE(lines.filter("startEncryptionFile"),
             (QStringList{"[ OssFileEncryption ] startEncryptionFile sourceFileName =  " + plain + " ",
                          "[ OssFileEncryption ] startEncryptionFile destFileName =  " + dir.filePath("enc") + " ",
                          "[ OssFileEncryption ] startEncryptionFile start run "}));
    // Selects the lines logged by the job's run through the "] Run " substring, leaving out the
    // start lines that say "startEncryptionFile".
    QCOMPARE(lines.filter("] Run "),
             (QStringList{"[ OssFileEncryption ] Run sourceFileName =  " + plain + " ",
                          "[ OssFileEncryption ] Run destFileName =  " + dir.filePath("enc") + " ",
                          "[ OssFileEncryption ] Run write file success...... "}));
}

void TestCryptWorkerLog::decryptionFailureLines_data()
{
    // Going by the rows, a header is six characters: a flag, then a five-digit length, so "100016"
    // is flag 1 with length 16.
    QTest::addColumn<QByteArray>("blockFile");
    QTest::addColumn<QString>("line");
    const QString header = "run read source file header failed";
    const QString content = "run read source file content failed";
    const QString pad = "run source file pad count failed";
    // Four characters are shorter than a header, so reading the header fails.
    QTest::newRow("cut header") << QByteArray("0010") << header;
    // A length of 0 and a flag of 2 are both rejected while the header is read, before any content
    // is used.
    QTest::newRow("length 0") << QByteArray("000000abcdefghijklmnop") << header;
    QTest::newRow("flag 2") << record("200016", randomBytes(16, 5)) << header;
    QTest::newRow("letter in the length") << QByteArray("012a45") + randomBytes(16, 6) << header;
    // A valid header with nothing after it fails on the content read instead.
    QTest::newRow("header without content") << QByteArray("000016") << content;
    // 22 bytes keep the six header characters and only 16 of the 32 bytes the header announces.
    QTest::newRow("cut ciphertext of whole blocks") << record("000032", randomBytes(32, 7)).left(22) << content;
    // 20 is not a multiple of the 16-byte AES block, so decryption itself fails.
    QTest::newRow("length 20") << QByteArray("000020") + randomBytes(20, 2) << "run AesDecode source file failed";
    // The three pad rows differ only in the final byte given to record(): 100, 0 and 2.
    QTest::newRow("pad beyond the record") << record("100016", randomBytes(15, 3) + QByteArray(1, char(100))) << pad;
    QTest::newRow("pad count 0") << record("100016", randomBytes(15, 8) + QByteArray(1, '\0')) << pad;
    QTest::newRow("pad bytes differ") << record("100016", randomBytes(15, 9) + QByteArray(1, char(2))) << pad;
}

void TestCryptWorkerLog::decryptionFailureLines()
{
    QFETCH(QByteArray, blockFile);
    QFETCH(QString, line);
    QTemporaryDir dir;
    writeFile(dir.filePath("enc"), blockFile);
    OssFileDecryption worker;
    QVERIFY(worker.startDecryptionFile(dir.filePath("enc").toStdString(), dir.filePath("dec").toStdString()));
    QVERIFY(worker.wait(10000));
    const QStringList lines = messages(takeLines());
    // The failure line is expected to be the job's last line.
    QCOMPARE(lines.last(), "[ OssFileDecryption ] " + line + " ");
}

void TestCryptWorkerLog::refusalLines()
{
    QTemporaryDir dir;
    OssFileDecryption worker;
    // The empty source is refused on the caller's thread: only the two start lines appear, with no
    // "start run" line.
    QVERIFY(!worker.startDecryptionFile("", dir.filePath("dec").toStdString()));
    QCOMPARE(messages(takeLines()),
             (QStringList{"[ OssFileDecryption ] startDecryptionFile sourceFileName =   ",
                          "[ OssFileDecryption ] startDecryptionFile destFileName =  " + dir.filePath("dec") + " "}));

    // A missing source is accepted at start and fails only on the worker thread, when the run
    // opens it.
    QVERIFY(worker.startDecryptionFile(dir.filePath("missing").toStdString(), dir.filePath("dec").toStdString()));
    QVERIFY(worker.wait(10000));
    QVERIFY(messages(takeLines()).contains("[ OssFileDecryption ] run open source file failed "));
}

void TestCryptWorkerLog::stoppedLine_data()
{
    QTest::addColumn<bool>("decrypt");
    QTest::addColumn<int>("size");
    for (const bool decrypt : {false, true}) {
        const QByteArray worker = decrypt ? "decryption, " : "encryption, ";
        // A 3000-byte source is one pass. A 600 KiB source, 600 records of 1024 bytes, takes two
        // passes, and the stop lands in the first.
        QTest::newRow(worker + "in the only pass") << decrypt << 3000;
        QTest::newRow(worker + "in the first of two passes") << decrypt << 600 * 1024;
    }
}

// A stop from the first record's slot ends the job, which says so last.
void TestCryptWorkerLog::stoppedLine()
{
    QFETCH(bool, decrypt);
    QFETCH(int, size);
    QTemporaryDir dir;
    const QByteArray plain = randomBytes(size, 6);
    const QString source = dir.filePath("source");
    writeFile(source, decrypt ? expectedBlockFile(plain) : plain);
    const QString dest = dir.filePath("dest");
    // Drops lines from earlier rows so that last() below belongs to this job.
    takeLines();

    // Both workers are built so that either lambda can name its own. Only the one that is started
    // runs.
    OssFileEncryption encryption;
    OssFileDecryption decryption;
    JobOutcome outcome;
    // The hook runs on the worker thread at the first report and stops the job from inside it.
    if (decrypt)
        observe(decryption, outcome, [&](const JobOutcome&) { decryption.stopDecryptionFile(); });
    else
        observe(encryption, outcome, [&](const JobOutcome&) { encryption.stopEncryptionFile(); });
    QVERIFY(decrypt ? start(decryption, source, dest) : start(encryption, source, dest));
    QVERIFY(decrypt ? decryption.wait(10000) : encryption.wait(10000));
    // Exactly one report shows that the stop took effect before the next record was reported.
    QCOMPARE(outcome.progress.size(), 1);
    QCOMPARE(outcome.finished, 0);
    QCOMPARE(messages(takeLines()).last(),
             decrypt ? "[ OssFileDecryption ] run stopped " : "[ OssFileEncryption ] Run stopped...... ");
}

void TestCryptWorkerLog::writeFailureLines_data()
{
    QTest::addColumn<bool>("decrypt");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("recordsWritten");
    // 3000 bytes: records of 6 + 1024, 6 + 1024 and 6 + 960 bytes, whose
    // plaintext is 1024, 1024 and 952 bytes.
    const QString header = "[ OssFileEncryption ] Run write file header fail......";
    const QString cipher = "[ OssFileEncryption ] Run write file fail......";
    // The limits trace the layout above: 1030 is 6 + 1024, so the second header fails with one
    // record done; 2065 is 2060 + 5, inside the last header; 2066 is 2060 + 6, at the last
    // ciphertext; 3025 is one byte short of 3026.
    QTest::newRow("encryption, nothing written") << false << 0 << header << 0;
    QTest::newRow("encryption, in the first header") << false << 3 << header << 0;
    QTest::newRow("encryption, in the first ciphertext") << false << 6 << cipher << 0;
    QTest::newRow("encryption, at the second header") << false << 1030 << header << 1;
    QTest::newRow("encryption, in the last header") << false << 2065 << header << 2;
    QTest::newRow("encryption, at the last ciphertext") << false << 2066 << cipher << 2;
    QTest::newRow("encryption, a byte short") << false << 3025 << cipher << 2;
    const QString plain = "[ OssFileDecryption ] run write to dest file failed";
    // Decryption writes plaintext only, so the limits are 1024, one short of 2048, and one short
    // of 3000.
    QTest::newRow("decryption, nothing written") << true << 0 << plain << 0;
    QTest::newRow("decryption, after the first record") << true << 1024 << plain << 1;
    QTest::newRow("decryption, a byte short of two") << true << 2047 << plain << 1;
    QTest::newRow("decryption, a byte short") << true << 2999 << plain << 2;
}

// A write that stops part way (here at the file size limit) fails the record
// it stopped in, with the line for the part of the record it reached; the
// records before it were reported, and the destination goes.
void TestCryptWorkerLog::writeFailureLines()
{
    QFETCH(bool, decrypt);
    QFETCH(int, limit);
    QFETCH(QString, line);
    QFETCH(int, recordsWritten);
    QTemporaryDir dir;
    const QByteArray plain = randomBytes(3000, 4);
    const QByteArray blocks = expectedBlockFile(plain);
    const QString source = dir.filePath("source");
    writeFile(source, decrypt ? blocks : plain);
    const QString dest = dir.filePath("dest");
    takeLines();

    struct rlimit unlimited;
    QVERIFY(getrlimit(RLIMIT_FSIZE, &unlimited) == 0);
    struct rlimit limited = unlimited;
    limited.rlim_cur = rlim_t(limit);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    const JobOutcome outcome =
        decrypt ? runJob<OssFileDecryption>(source, dest) : runJob<OssFileEncryption>(source, dest);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &unlimited) == 0);

    QCOMPARE(outcome.failedCodes, QList<int>{OssFileEncryption::FileOperationError});
    ProgressList progress;
    for (int record = 1; record <= recordsWritten; ++record)
        progress.append({1024 * record, decrypt ? blocks.size() : plain.size()});
    QCOMPARE(outcome.progress, progress);
    QCOMPARE(messages(takeLines()).last(), line + " ");
    // The partly written destination is removed after the failure.
    QVERIFY(!QFileInfo::exists(dest));
}

void TestCryptWorkerLog::closeFailureLines_data()
{
    QTest::addColumn<bool>("decrypt");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("records");
    for (const bool decrypt : {false, true}) {
        const QByteArray worker = decrypt ? "decryption, " : "encryption, ";
        // An empty source produces no records, yet the failing close still fails the job.
        QTest::newRow(worker + "empty source") << decrypt << 0 << 0;
        QTest::newRow(worker + "three records") << decrypt << 3000 << 3;
        QTest::newRow(worker + "two passes") << decrypt << 600 * 1024 << 600;
    }
}

// close() of the destination reports a write error that the file system
// deferred until then (the preloaded CloseFaultShim makes it): the job fails
// as a failed write does, after every record was reported, and the
// destination goes.
void TestCryptWorkerLog::closeFailureLines()
{
    QFETCH(bool, decrypt);
    QFETCH(int, size);
    QFETCH(int, records);
    // RTLD_DEFAULT finds these only when the shim library is preloaded.
    const auto arm = reinterpret_cast<void (*)(dev_t, ino_t)>(dlsym(RTLD_DEFAULT, "closeFaultArm"));
    const auto disarm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "closeFaultDisarm"));
    if (!arm || !disarm)
        QFAIL("libcryptclosefault is not preloaded: run the test through ctest");
    QTemporaryDir dir;
    const QByteArray plain = randomBytes(size, 5);
    const QByteArray blocks = expectedBlockFile(plain);
    const QString source = dir.filePath("source");
    writeFile(source, decrypt ? blocks : plain);
    // Made beforehand, so that the shim knows the file; the job takes it over.
    const QString dest = dir.filePath("dest");
    // The shim recognizes the file by device and inode, so the job must write into this same file
    // for the fault to hit.
    writeFile(dest, QByteArray());
    struct stat status;
    QVERIFY(stat(QFile::encodeName(dest).constData(), &status) == 0);
    takeLines();

    // Armed only around the job, so no other close in the process fails.
    arm(status.st_dev, status.st_ino);
    const JobOutcome outcome =
        decrypt ? runJob<OssFileDecryption>(source, dest) : runJob<OssFileEncryption>(source, dest);
    disarm();

    QCOMPARE(outcome.failedCodes, QList<int>{OssFileEncryption::FileOperationError});
    QCOMPARE(outcome.finished, 0);
    QVERIFY(!outcome.successful);
    QCOMPARE(outcome.progress.size(), qsizetype(records));
    if (records > 0) {
        const qint64 total = decrypt ? blocks.size() : plain.size();
        // The last report is the whole plaintext for encryption. For decryption it is the total
        // less six header bytes per record, for example 3026 - 18 = 3008 for three records.
        QCOMPARE(outcome.progress.last(), qMakePair(total - (decrypt ? 6 * records : 0), total));
    }
    // The failed close is logged with the same line as a failed write.
    QCOMPARE(messages(takeLines()).last(), decrypt ? "[ OssFileDecryption ] run write to dest file failed "
                                                   : "[ OssFileEncryption ] Run write file fail...... ");
    // Even with every record written, the destination is removed.
    QVERIFY(!QFileInfo::exists(dest));
}

QTEST_GUILESS_MAIN(TestCryptWorkerLog)
#include "tst_CryptWorkerLog.moc"
