/*
 * Tests the file encryption and decryption worker threads against their block file format. Each
 * record in that format is a six-byte header (a flag character and a five-digit length) followed
 * by ciphertext, and the last record is padded to 16 bytes when needed. Each test runs jobs
 * through the fixture helpers runJob, start, stop and observe. It then checks the finished count,
 * failure codes, signalled names and (done, total) progress pairs they gather in a JobOutcome
 * against expected block files and progress lists built by the local helpers. init gives every
 * test function a fresh temporary directory, so files named through path() never carry over
 * between tests. The later tests stop, destroy and restart workers from the test thread and from
 * slots that run on the job's own thread.
 */
#include "CryptFixtures.h"
#include "CryptJobs.h"
#include "OssFileDecryption.h"
#include "OssFileEncryption.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <unistd.h>

using namespace CryptFixtures;
using namespace CryptJobs;
using Nimbrel::OssFileDecryption;
using Nimbrel::OssFileEncryption;

namespace {

// Expected encryption progress: one (done, total) pair per 1024-byte record of plain input, the
// last capped at the size. For 2500 bytes the loop yields (1024, 2500), (2048, 2500), (2500,
// 2500), then 4096 < 3524 fails; for 0 bytes 1024 < 1024 fails at once and the list stays empty.
ProgressList plainProgress(qint64 size)
{
    ProgressList list;
    for (qint64 done = 1024; done < size + 1024; done += 1024)
        list.append({qMin(done, size), size});
    return list;
}

// The decryption progress of the block file the writer makes of `size` bytes.
ProgressList cipherProgress(qint64 size)
{
    // One record per started KiB; total is the whole file: plain bytes, a six-byte header per
    // record and the pad that rounds only the last record up to 16. For 2500 bytes: 3 records,
    // 2500 + 18 + 12 = 2530.
    const qint64 records = (size + 1023) / 1024;
    const qint64 total = size + records * 6 + (size % 16 ? 16 - size % 16 : 0);
    ProgressList list;
    qint64 done = 0;
    for (qint64 plain = 0; plain < size; plain += 1024) {
        const qint64 chunk = qMin<qint64>(1024, size - plain);
        // done counts ciphertext bytes without headers, each chunk rounded up to whole blocks:
        // 1024, 2048, then 452 rounds to 464, giving 2512, which is the total less the 18 header
        // bytes.
        done += (chunk + 15) / 16 * 16;
        list.append({done, total});
    }
    return list;
}

// Records of random lengths, flagged and not, as any writer of the format
// could make them; `plain` receives what they decrypt to.
QByteArray mixedRecords(int count, quint32 seed, QByteArray& plain, ProgressList& progress)
{
    // A fixed seed makes the same record layout on every run.
    QRandomGenerator generator(seed);
    QByteArray file;
    QList<int> lengths;
    for (int i = 0; i < count; ++i) {
        // 1 to 64 blocks, so record lengths run from 16 to 1024 bytes.
        const int blocks = 1 + int(generator.bounded(64));
        // About half the records get a pad count from 1 to 15; a pad of 0 leaves the record
        // unflagged and full of data.
        const int pad = generator.bounded(2) ? 1 + int(generator.bounded(15)) : 0;
        const QByteArray data = randomBytes(16 * blocks - pad, seed + quint32(i));
        // Flag '1' when padded, else '0', then the ciphertext length in five digits; 7 padded
        // blocks give "100112".
        const QByteArray header = (pad ? "1" : "0") + QByteArray::number(16 * blocks).rightJustified(5, '0');
        // Each pad byte holds the pad count, so a 13-byte pad is 13 bytes of value 13.
        file += record(header, data + QByteArray(pad, char(pad)));
        // Only the data without its pad is expected back from decryption.
        plain += data;
        lengths.append(16 * blocks);
    }
    // Progress counts each record's ciphertext length, headers excluded, against the whole file
    // size.
    qint64 done = 0;
    for (int length : lengths)
        progress.append({done += length, file.size()});
    return file;
}

} // namespace

// Qt Test runs each private slot as a test function, calling init before each one; a _data slot
// supplies the rows for the slot of the same name.
class TestCryptWorkers : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void workedExample();
    void roundTrip_data();
    void roundTrip();
    void recordsSpreadOverReads();
    void damagedInput_data();
    void damagedInput();
    void damageDeepInTheFile_data();
    void damageDeepInTheFile();
    void wholeBlockOfPad_data();
    void wholeBlockOfPad();
    void missingSource();
    void unwritableDestination();
    void destinationIsSource_data();
    void destinationIsSource();
    void runWithoutNames();
    void startRefusesEmptyNames();
    void startRefusesWhileRunning();
    void stopRunningJob();
    void destroyRunningWorker();
    void destroyDuringSlowSlot();
    void stopIdleWorker();
    void stopFromSlotIsNotKeptForTheNextJob();
    void stopFromSlotEndsTheWrites_data();
    void stopFromSlotEndsTheWrites();
    void workerRunsAgain();
    void codeTravelsQueued();
    void namesReachSignalsAsLatin1();

private:
    // Starts a worker, waits for its first record, stops it and checks that the stop was prompt
    // and left a partial destination.
    template <typename Worker>
    void stopAfterFirstRecord(Worker& worker, std::atomic<int>& records, const QString& source, const QString& dest);
    // Runs one job whose progress slot stops the worker at the given record, either on the job's
    // thread or through a blocking-queued receiver thread, and checks that the destination no
    // longer grows.
    template <typename Worker, typename Signal>
    void stopFromSlotAt(int record, bool blockingQueued, Signal progress, const QString& source);

    // Replaced in init for each test function; the previous directory and its files go with the
    // old QTemporaryDir.
    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString& name) const { return dir->filePath(name); }
};

void TestCryptWorkers::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // Every later path depends on the directory, so a failed creation ends the test here.
    QVERIFY(dir->isValid());
}

void TestCryptWorkers::workedExample()
{
    // 2500 bytes make two full records and one of 452 bytes.
    const QByteArray plain = randomBytes(2500, 2500);
    writeFile(path("plain"), plain);

    const JobOutcome encrypted = runJob<OssFileEncryption>(path("plain"), path("enc"));
    QCOMPARE(encrypted.finished, 1);
    QVERIFY(encrypted.failedCodes.isEmpty());
    QVERIFY(encrypted.successful);
    QCOMPARE(encrypted.progress, (ProgressList{{1024, 2500}, {2048, 2500}, {2500, 2500}}));

    const QByteArray blocks = readFile(path("enc"));
    // 2530 = 2500 plain bytes + three six-byte headers + 12 pad bytes.
    QCOMPARE(blocks.size(), 2530);
    // Headers sit at 0, 1030 (6 + 1024) and 2060 (2 × 1030).
    QCOMPARE(blocks.mid(0, 6), QByteArray("001024"));
    QCOMPARE(blocks.mid(1030, 6), QByteArray("001024"));
    QCOMPARE(blocks.mid(2060, 6).toHex(), QByteArray("313030343634"));
    QCOMPARE(blocks.mid(6, 1024), encipher(plain.mid(0, 1024)));
    QCOMPARE(blocks.mid(1036, 1024), encipher(plain.mid(1024, 1024)));
    // The last record carries its 452 bytes plus 12 pad bytes of value 12, 464 in all.
    QCOMPARE(blocks.mid(2066), encipher(plain.mid(2048) + QByteArray(12, '\x0c')));

    const JobOutcome decrypted = runJob<OssFileDecryption>(path("enc"), path("dec"));
    QCOMPARE(decrypted.finished, 1);
    QVERIFY(decrypted.successful);
    // Decryption counts ciphertext without headers, so the last pair stops at 2512 rather than at
    // the file size.
    QCOMPARE(decrypted.progress, (ProgressList{{1024, 2530}, {2048, 2530}, {2512, 2530}}));
    QCOMPARE(readFile(path("dec")), plain);
}

void TestCryptWorkers::roundTrip_data()
{
    QTest::addColumn<int>("size");
    // headers holds the expected first header and, when 12 bytes long, the second one at offset
    // 1030; an empty value skips the header check.
    QTest::addColumn<QByteArray>("headers");
    QTest::newRow("empty") << 0 << QByteArray();
    QTest::newRow("1 byte") << 1 << QByteArray("100016");
    QTest::newRow("15 bytes") << 15 << QByteArray("100016");
    // An exact multiple of 16 takes no pad and so no flag.
    QTest::newRow("16 bytes") << 16 << QByteArray("000016");
    // 17 bytes fill two blocks with 15 pad bytes, so the single 32-byte record is flagged.
    QTest::newRow("17 bytes") << 17 << QByteArray("100032");
    QTest::newRow("1024 bytes") << 1024 << QByteArray("001024");
    // A full unflagged record, then a one-byte record padded to 16.
    QTest::newRow("1025 bytes") << 1025 << QByteArray("001024100016");
    QTest::newRow("3 MiB and 5 bytes") << 3 * 1024 * 1024 + 5 << QByteArray();
    // Around the 512 records the workers move per pass, and a third pass
    // into the buffer of the first.
    QTest::newRow("512 KiB less a byte") << 512 * 1024 - 1 << QByteArray();
    // Exactly 512 full records.
    QTest::newRow("512 KiB") << 512 * 1024 << QByteArray();
    QTest::newRow("512 KiB and a byte") << 512 * 1024 + 1 << QByteArray();
    // 1024 full records and a final 32-byte one.
    QTest::newRow("1 MiB and 17 bytes") << 1024 * 1024 + 17 << QByteArray();
}

void TestCryptWorkers::roundTrip()
{
    QFETCH(int, size);
    QFETCH(QByteArray, headers);
    const QByteArray plain = randomBytes(size, static_cast<quint32>(size) + 7);
    writeFile(path("plain"), plain);

    const JobOutcome encrypted = runJob<OssFileEncryption>(path("plain"), path("enc"));
    QCOMPARE(encrypted.finished, 1);
    QVERIFY(encrypted.successful);
    // An empty file reports no progress, since plainProgress(0) is empty.
    QCOMPARE(encrypted.progress, plainProgress(size));

    const QByteArray blocks = readFile(path("enc"));
    // expectedBlockFile builds the whole expected output; the header checks below pin down the
    // format by hand for the small rows.
    QCOMPARE(blocks, expectedBlockFile(plain));
    if (!headers.isEmpty()) {
        QCOMPARE(blocks.left(6), headers.left(6));
        if (headers.size() > 6)
            QCOMPARE(blocks.mid(1030, 6), headers.mid(6));
    }

    const JobOutcome decrypted = runJob<OssFileDecryption>(path("enc"), path("dec"));
    QCOMPARE(decrypted.finished, 1);
    QVERIFY(decrypted.failedCodes.isEmpty());
    QVERIFY(decrypted.successful);
    QCOMPARE(decrypted.progress.size(), encrypted.progress.size());
    if (!decrypted.progress.isEmpty())
        QCOMPARE(decrypted.progress.last(), qMakePair(blocks.size() - 6 * decrypted.progress.size(), blocks.size()));
    QCOMPARE(decrypted.progress, cipherProgress(size));
    QVERIFY(readFile(path("dec")) == plain);
    // The empty row still leaves an existing, empty decrypted file.
    QVERIFY(QFileInfo::exists(path("dec")));
}

// Short records put their boundaries anywhere in the reader's reads.
void TestCryptWorkers::recordsSpreadOverReads()
{
    QByteArray plain;
    ProgressList progress;
    // 3000 records of 16 to 1024 bytes from seed 33; plain and progress receive the expected
    // results.
    writeFile(path("enc"), mixedRecords(3000, 33, plain, progress));
    const JobOutcome decrypted = runJob<OssFileDecryption>(path("enc"), path("dec"));
    QCOMPARE(decrypted.finished, 1);
    QVERIFY(decrypted.failedCodes.isEmpty());
    // One progress pair per record, however the records fall across the reader's reads.
    QCOMPARE(decrypted.progress, progress);
    QVERIFY(readFile(path("dec")) == plain);
}

void TestCryptWorkers::damagedInput_data()
{
    QTest::addColumn<QByteArray>("blockFile");
    const QByteArray block16 = randomBytes(16, 1);
    // The last byte of each is read as the pad count: 100 exceeds a 16-byte record, 0xf0 is
    // negative as a signed char, and 17 is one past a block.
    QByteArray padBeyond = randomBytes(15, 2) + QByteArray(1, char(100));
    QByteArray negativePad = randomBytes(15, 3) + QByteArray(1, char(0xf0));
    QByteArray padOneOver = randomBytes(15, 4) + QByteArray(1, char(17));

    // Inputs the decryptor must reject; every row expects the same single failure.
    QTest::newRow("cut inside the header") << QByteArray("0010");
    QTest::newRow("two header bytes") << QByteArray("00");
    QTest::newRow("length 0") << QByteArray("000000") + encipher(block16);
    QTest::newRow("letters after the flag") << QByteArray("0abcde") + encipher(block16);
    // Whole blocks, but longer than any 1024-byte record the writer makes.
    QTest::newRow("length 1040") << record("001040", randomBytes(1040, 5));
    QTest::newRow("length 99999") << QByteArray("099999") + randomBytes(2048, 6);
    QTest::newRow("flagged length 99999") << QByteArray("199999") + randomBytes(2048, 6);
    // 20 is not a multiple of 16.
    QTest::newRow("length 20") << QByteArray("000020") + randomBytes(20, 7);
    // The length field holds a letter after its first digits.
    QTest::newRow("length 12 before a letter") << QByteArray("012a45") + randomBytes(12, 8);
    QTest::newRow("header without content") << QByteArray("000016");
    // A 1024-byte record with only 500 ciphertext bytes left.
    QTest::newRow("cut inside the ciphertext") << record("001024", randomBytes(1024, 9)).left(6 + 500);
    QTest::newRow("pad count beyond the record") << record("100016", padBeyond);
    QTest::newRow("pad count one beyond") << record("100016", padOneOver);
    QTest::newRow("negative pad count") << record("100016", negativePad);
    QTest::newRow("good record, then a cut one")
        << record("001024", randomBytes(1024, 10)) + record("100016", randomBytes(16, 11)).left(10);
    // No writer of the format makes these; each is read as damage.
    QTest::newRow("flag 2") << record("200016", block16);
    QTest::newRow("flag -") << record("-00016", block16);
    QTest::newRow("flag blank") << record(" 00016", block16);
    QTest::newRow("flag 7") << record("700016", block16);
    QTest::newRow("length ends at a letter") << record("00032x", randomBytes(32, 12));
    QTest::newRow("length cut short by the end") << QByteArray("0016x");
    // A flagged record whose pad count is 0.
    QTest::newRow("flagged with pad count 0") << record("100016", randomBytes(15, 13) + QByteArray(1, '\0'));
    QTest::newRow("pad bytes differ from the count") << record("100016", randomBytes(15, 14) + QByteArray(1, char(5)));
    // A pad count of 16 over bytes that are not all 16, unlike the whole block of pad that
    // wholeBlockOfPad accepts.
    QTest::newRow("pad count 16 over other bytes") << record("100032", randomBytes(31, 15) + QByteArray(1, char(16)));
    QTest::newRow("pad count 100 in 1024 bytes") << record("101024", randomBytes(1023, 16) + QByteArray(1, char(100)));
    // 512 bytes, whole blocks but fewer than the 1024 the header promises.
    QTest::newRow("cut ciphertext of whole blocks") << record("001024", randomBytes(1024, 17)).left(6 + 512);
    // Five full records with the last 16 ciphertext bytes removed, so the final record is one
    // block short.
    QTest::newRow("5 KiB less the last 16 bytes") << expectedBlockFile(randomBytes(5120, 18)).chopped(16);
}

void TestCryptWorkers::damagedInput()
{
    QFETCH(QByteArray, blockFile);
    writeFile(path("enc"), blockFile);
    const JobOutcome outcome = runJob<OssFileDecryption>(path("enc"), path("dec"));
    // Exactly one failure code, FileOperationError, whatever the damage.
    QCOMPARE(outcome.failedCodes, QList<int>{OssFileDecryption::FileOperationError});
    QCOMPARE(outcome.finished, 0);
    QVERIFY(!outcome.successful);
    // A failed decryption leaves no destination file.
    QVERIFY(!QFileInfo::exists(path("dec")));
    // The source is only read.
    QCOMPARE(readFile(path("enc")), blockFile);
}

void TestCryptWorkers::damageDeepInTheFile_data()
{
    QTest::addColumn<int>("goodRecords");
    QTest::addColumn<QByteArray>("damaged");
    QByteArray badPad = randomBytes(15, 41) + QByteArray(1, char(100));
    const QByteArray badPadBytes = randomBytes(15, 47) + QByteArray(1, char(3));
    // Counts of good records on both sides of the 512-record pass and into the third pass.
    for (int good : {10, 511, 512, 600, 1100}) {
        const QByteArray at = QByteArray::number(good);
        QTest::newRow("letters after the flag, after " + at) << good << QByteArray("0abcde") + randomBytes(16, 42);
        QTest::newRow("length not whole blocks, after " + at) << good << QByteArray("000020") + randomBytes(20, 43);
        QTest::newRow("pad count beyond the record, after " + at) << good << record("100016", badPad);
        // A four-byte cut header can only end the file.
        QTest::newRow("cut header at the end, after " + at) << good << QByteArray("0010");
        QTest::newRow("flag 2, after " + at) << good << record("200016", randomBytes(16, 46));
        QTest::newRow("pad bytes differ, after " + at) << good << record("100016", badPadBytes);
    }
}

// The records before a damaged one are reported, one progress signal each,
// then the job fails and the destination goes.
void TestCryptWorkers::damageDeepInTheFile()
{
    QFETCH(int, goodRecords);
    QFETCH(QByteArray, damaged);
    // goodRecords whole KiB make that many unflagged 1024-byte records.
    QByteArray blocks = expectedBlockFile(randomBytes(goodRecords * 1024, 44)) + damaged;
    // Good records after it, unless the damage is a cut end.
    if (damaged.size() >= 6)
        blocks += expectedBlockFile(randomBytes(5000, 45));
    writeFile(path("enc"), blocks);

    const JobOutcome outcome = runJob<OssFileDecryption>(path("enc"), path("dec"));
    QCOMPARE(outcome.failedCodes, QList<int>{OssFileDecryption::FileOperationError});
    QCOMPARE(outcome.finished, 0);
    ProgressList expected;
    // The totals use the whole file size, including the records after the damage that are never
    // reported.
    for (int i = 1; i <= goodRecords; ++i)
        expected.append({1024 * i, blocks.size()});
    QCOMPARE(outcome.progress, expected);
    QVERIFY(!QFileInfo::exists(path("dec")));
}

void TestCryptWorkers::wholeBlockOfPad_data()
{
    QTest::addColumn<QByteArray>("blockFile");
    QTest::addColumn<QByteArray>("plain");
    const QByteArray data16 = randomBytes(16, 21);
    // A full block in which every byte holds 16, the pad count for a whole block.
    const QByteArray wholePad(16, char(16));
    QTest::newRow("the whole record") << record("100016", wholePad) << QByteArray();
    QTest::newRow("after a block of data") << record("100032", data16 + wholePad) << data16;
}

// A flagged record may end in a whole block of pad bytes, as other writers
// pad; this one never does.
void TestCryptWorkers::wholeBlockOfPad()
{
    QFETCH(QByteArray, blockFile);
    QFETCH(QByteArray, plain);
    writeFile(path("enc"), blockFile);
    const JobOutcome outcome = runJob<OssFileDecryption>(path("enc"), path("dec"));
    QVERIFY(outcome.failedCodes.isEmpty());
    QCOMPARE(outcome.finished, 1);
    // Dropping the whole pad block leaves nothing in the first row and only the data block in the
    // second.
    QCOMPARE(readFile(path("dec")), plain);
}

void TestCryptWorkers::missingSource()
{
    const JobOutcome encrypted = runJob<OssFileEncryption>(path("missing"), path("enc"));
    QCOMPARE(encrypted.failedCodes, QList<int>{OssFileEncryption::OpenSourceFileError});
    // The names reach the failure signal even when the source cannot be opened, source first, then
    // destination.
    QCOMPARE(encrypted.names, (QStringList{signalled(path("missing")), signalled(path("enc"))}));
    // A source that cannot be opened leaves no destination behind.
    QVERIFY(!QFileInfo::exists(path("enc")));

    const JobOutcome decrypted = runJob<OssFileDecryption>(path("missing"), path("dec"));
    QCOMPARE(decrypted.failedCodes, QList<int>{OssFileDecryption::OpenSourceFileError});
    QVERIFY(!QFileInfo::exists(path("dec")));
}

void TestCryptWorkers::unwritableDestination()
{
    writeFile(path("plain"), randomBytes(100, 31));
    writeFile(path("enc"), expectedBlockFile(randomBytes(100, 31)));
    // The folders do not exist, so opening the destination fails.
    const QString dest = path("no/such/folder/out");

    const JobOutcome encrypted = runJob<OssFileEncryption>(path("plain"), dest);
    QCOMPARE(encrypted.failedCodes, QList<int>{OssFileEncryption::OpenDestFileError});
    const JobOutcome decrypted = runJob<OssFileDecryption>(path("enc"), dest);
    QCOMPARE(decrypted.failedCodes, QList<int>{OssFileDecryption::OpenDestFileError});
    // The workers create no folders.
    QVERIFY(!QFileInfo::exists(path("no")));
    QVERIFY(QFileInfo::exists(path("plain")));
}

void TestCryptWorkers::destinationIsSource_data()
{
    QTest::addColumn<bool>("decrypt");
    QTest::addColumn<QString>("spelling");
    // Four ways to name the same file, for each worker.
    for (const bool decrypt : {false, true}) {
        const QByteArray worker = decrypt ? "decryption, " : "encryption, ";
        QTest::newRow(worker + "same name") << decrypt << "same name";
        QTest::newRow(worker + "./ in the path") << decrypt << "./ in the path";
        QTest::newRow(worker + "hard link") << decrypt << "hard link";
        QTest::newRow(worker + "symbolic link") << decrypt << "symbolic link";
    }
}

// The same file under another name is refused before anything is opened for
// writing; the source keeps every byte.
void TestCryptWorkers::destinationIsSource()
{
    QFETCH(bool, decrypt);
    QFETCH(QString, spelling);
    const QByteArray plain = randomBytes(3000, 35);
    // Decryption gets a valid block file as its source, so only the shared file can cause the
    // refusal.
    const QByteArray content = decrypt ? expectedBlockFile(plain) : plain;
    const QString source = path("source");
    writeFile(source, content);
    QString dest = source;
    // Each spelling names the source again: through a "./" component, through a hard link made
    // with POSIX link(), or through a symbolic link; "same name" keeps dest equal to source.
    if (spelling == "./ in the path")
        dest = dir->path() + "/./source";
    else if (spelling == "hard link")
        QVERIFY(::link(QFile::encodeName(source).constData(), QFile::encodeName(dest = path("hard")).constData()) == 0);
    else if (spelling == "symbolic link")
        QVERIFY(QFile::link(source, dest = path("symbolic")));

    const JobOutcome outcome =
        decrypt ? runJob<OssFileDecryption>(source, dest) : runJob<OssFileEncryption>(source, dest);
    QCOMPARE(outcome.failedCodes, QList<int>{OssFileEncryption::OpenDestFileError});
    QCOMPARE(outcome.finished, 0);
    // No progress at all: the refusal comes before any record is handled.
    QVERIFY(outcome.progress.isEmpty());
    QVERIFY(!outcome.successful);
    QCOMPARE(readFile(source), content);
    // Reading through dest still shows the source's bytes, since both names lead to the same file.
    QCOMPARE(readFile(dest), content);
}

void TestCryptWorkers::runWithoutNames()
{
    OssFileEncryption encryption;
    JobOutcome encrypted;
    observe(encryption, encrypted);
    // QThread::start without startEncryptionFile runs a job with no names set.
    encryption.start();
    QVERIFY(encryption.wait(10000));
    QCOMPARE(encrypted.failedCodes, QList<int>{OssFileEncryption::InvalidParameter});
    // Both names reach the signal as null strings.
    QCOMPARE(encrypted.names, (QStringList{QString(), QString()}));

    OssFileDecryption decryption;
    JobOutcome decrypted;
    observe(decryption, decrypted);
    decryption.start();
    QVERIFY(decryption.wait(10000));
    QCOMPARE(decrypted.failedCodes, QList<int>{OssFileDecryption::InvalidParameter});
}

void TestCryptWorkers::startRefusesEmptyNames()
{
    writeFile(path("plain"), randomBytes(10, 41));
    OssFileEncryption encryption;
    OssFileDecryption decryption;
    JobOutcome encrypted;
    JobOutcome decrypted;
    observe(encryption, encrypted);
    observe(decryption, decrypted);
    // Each pair lacks one or both names.
    for (const auto& [source, dest] :
         QList<QPair<QString, QString>>{{QString(), path("out")}, {path("plain"), QString()}, {QString(), QString()}}) {
        QVERIFY(!start(encryption, source, dest));
        QVERIFY(!start(decryption, source, dest));
    }
    QVERIFY(!encryption.isRunning());
    QVERIFY(!decryption.isRunning());
    // A refused start emits no failure signal and creates no file.
    QVERIFY(encrypted.failedCodes.isEmpty());
    QVERIFY(decrypted.failedCodes.isEmpty());
    QVERIFY(!QFileInfo::exists(path("out")));
}

void TestCryptWorkers::startRefusesWhileRunning()
{
    writeFile(path("plain"), randomBytes(1024 * 1024, 51));
    OssFileEncryption worker;
    JobOutcome outcome;
    observe(worker, outcome);
    // Holds the job at its first record until the second start was tried.
    std::atomic<bool> release{false};
    // A direct connection runs the slot on the job's thread, so spinning here holds the job
    // itself.
    QObject::connect(
        &worker, &OssFileEncryption::sigEncryptionProgress, &worker,
        [&release] {
            while (!release)
                QThread::msleep(1);
        },
        Qt::DirectConnection);
    QVERIFY(start(worker, path("plain"), path("enc")));
    // The first job is held at this point, so the second call must be refused.
    QVERIFY(!start(worker, path("other"), path("other.enc")));
    release = true;
    QVERIFY(worker.wait(60000));
    QCOMPARE(outcome.finished, 1);
    // The signalled names stay those of the first job; the refused start did not overwrite them.
    QCOMPARE(outcome.names, (QStringList{signalled(path("plain")), signalled(path("enc"))}));
    QVERIFY(!QFileInfo::exists(path("other.enc")));
}

void TestCryptWorkers::stopRunningJob()
{
    // 4 MiB is 4096 records, so at 500 µs per record a full job takes at least about two seconds.
    const QByteArray plain = randomBytes(4 * 1024 * 1024, 61);
    writeFile(path("plain"), plain);
    // The encrypted copy serves as the decryption source and as the full size to compare against.
    writeFile(path("enc"), expectedBlockFile(plain));

    OssFileEncryption encryption;
    std::atomic<int> encryptedRecords{0};
    // Slows each record down, so the job is surely still running at the stop.
    QObject::connect(
        &encryption, &OssFileEncryption::sigEncryptionProgress, &encryption,
        [&encryptedRecords] {
            ++encryptedRecords;
            QThread::usleep(500);
        },
        Qt::DirectConnection);
    stopAfterFirstRecord(encryption, encryptedRecords, path("plain"), path("partial.enc"));
    // The stopped job leaves a non-empty destination shorter than the complete encryption.
    QVERIFY(QFileInfo(path("partial.enc")).size() > 0);
    QVERIFY(QFileInfo(path("partial.enc")).size() < QFileInfo(path("enc")).size());

    OssFileDecryption decryption;
    std::atomic<int> decryptedRecords{0};
    QObject::connect(
        &decryption, &OssFileDecryption::sigDecryptionProgress, &decryption,
        [&decryptedRecords] {
            ++decryptedRecords;
            QThread::usleep(500);
        },
        Qt::DirectConnection);
    stopAfterFirstRecord(decryption, decryptedRecords, path("enc"), path("partial.dec"));
    const QByteArray partial = readFile(path("partial.dec"));
    QVERIFY(!partial.isEmpty());
    QVERIFY(partial.size() < plain.size());
    // The decrypted output matches the plain data byte for byte as far as it goes.
    QCOMPARE(partial, plain.left(partial.size()));
}

template <typename Worker>
void TestCryptWorkers::stopAfterFirstRecord(Worker& worker, std::atomic<int>& records, const QString& source,
                                            const QString& dest)
{
    JobOutcome outcome;
    observe(worker, outcome);
    QVERIFY(start(worker, source, dest));
    // Keeps the event loop running while polling the counter, for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(records > 0, 10000);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(stop(worker));
    // Far below the 20 seconds a blind pause would take.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!worker.isRunning());
    QVERIFY(!worker.isSuccessful());
    const int recordsAtStop = records;
    // Every record counted in the slot was also reported to the observer.
    QCOMPARE(outcome.progress.size(), qsizetype(recordsAtStop));
    // The pause gives a thread that is still running time to report another record; the count must
    // not move.
    QTest::qWait(50);
    QCOMPARE(int(records), recordsAtStop);
    QCOMPARE(outcome.finished, 0);
    QVERIFY(outcome.failedCodes.isEmpty());
    // A stopped job keeps its partial destination, unlike a failed one.
    QVERIFY(QFileInfo::exists(dest));
}

void TestCryptWorkers::destroyRunningWorker()
{
    writeFile(path("plain"), randomBytes(4 * 1024 * 1024, 71));
    std::atomic<int> records{0};
    auto worker = std::make_unique<OssFileEncryption>();
    QObject::connect(
        worker.get(), &OssFileEncryption::sigEncryptionProgress, worker.get(),
        [&records] {
            ++records;
            QThread::usleep(500);
        },
        Qt::DirectConnection);
    QVERIFY(start(*worker, path("plain"), path("enc")));
    QTRY_VERIFY_WITH_TIMEOUT(records > 0, 10000);
    QElapsedTimer timer;
    timer.start();
    // Destroying the worker must end the running job; the timer checks that it does so promptly
    // rather than waiting out the whole file.
    worker.reset();
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    const int recordsAtEnd = records;
    QTest::qWait(50);
    QCOMPARE(int(records), recordsAtEnd);
    // A complete encryption would be larger than the 4 MiB input, so a smaller file shows that the
    // job was cut short.
    QVERIFY(QFileInfo(path("enc")).size() < 4 * 1024 * 1024);
}

// A slot that is still running when the worker goes is waited for: the
// thread must have ended before the worker is freed.
void TestCryptWorkers::destroyDuringSlowSlot()
{
    writeFile(path("plain"), randomBytes(1024 * 1024, 72));
    std::atomic<int> records{0};
    std::atomic<bool> slotReturned{false};
    auto worker = std::make_unique<OssFileEncryption>();
    QObject::connect(
        worker.get(), &OssFileEncryption::sigEncryptionProgress, worker.get(),
        [&] {
            // Only the first record sleeps, so the destruction happens while this slot is still
            // running.
            if (++records == 1) {
                QThread::msleep(500);
                slotReturned = true;
            }
        },
        Qt::DirectConnection);
    QVERIFY(start(*worker, path("plain"), path("enc")));
    QTRY_VERIFY_WITH_TIMEOUT(records > 0, 10000);
    worker.reset();
    // reset returned only after the slot had finished.
    QVERIFY(slotReturned);
    // No record after the first was reported.
    QCOMPARE(int(records), 1);
}

void TestCryptWorkers::stopIdleWorker()
{
    OssFileEncryption encryption;
    OssFileDecryption decryption;
    // Stopping a worker that never ran succeeds.
    QVERIFY(encryption.stopEncryptionFile());
    QVERIFY(decryption.stopDecryptionFile());

    // After a finished job the flag survives a stop of the idle worker only
    // until the next start clears it.
    writeFile(path("plain"), randomBytes(10, 81));
    QVERIFY(start(encryption, path("plain"), path("enc")));
    QVERIFY(encryption.wait(10000));
    QVERIFY(encryption.isSuccessful());
    QVERIFY(encryption.stopEncryptionFile());
    // The stop left the finished job's result unchanged.
    QVERIFY(encryption.isSuccessful());
    QVERIFY(!start(encryption, QString(), path("enc")));
    QVERIFY(!encryption.isSuccessful());
}

// A stop from a slot of the job's own signal ends only that job: the next,
// even one started directly on the thread, runs in full.
void TestCryptWorkers::stopFromSlotIsNotKeptForTheNextJob()
{
    writeFile(path("plain"), randomBytes(1024 * 1024, 82));
    OssFileEncryption worker;
    JobOutcome outcome;
    observe(worker, outcome);
    // The connection is kept so it can be removed before the second job.
    QMetaObject::Connection stopper = QObject::connect(
        &worker, &OssFileEncryption::sigEncryptionProgress, &worker, [&worker] { worker.stopEncryptionFile(); },
        Qt::DirectConnection);
    QVERIFY(start(worker, path("plain"), path("enc")));
    QVERIFY(worker.wait(10000));
    // The stop in the first slot call ends the job after one record.
    QCOMPARE(outcome.progress.size(), 1);
    QCOMPARE(outcome.finished, 0);
    QObject::disconnect(stopper);

    // QThread::start reruns the job with the names from the earlier start; its output must be
    // complete.
    worker.start();
    QVERIFY(worker.wait(10000));
    // outcome accumulates across both jobs, so this single finish comes from the second one.
    QCOMPARE(outcome.finished, 1);
    QVERIFY(outcome.failedCodes.isEmpty());
    QCOMPARE(readFile(path("enc")), expectedBlockFile(readFile(path("plain"))));
}

void TestCryptWorkers::stopFromSlotEndsTheWrites_data()
{
    QTest::addColumn<bool>("decrypt");
    QTest::addColumn<int>("record");
    QTest::addColumn<bool>("blockingQueued");
    // The first record of a pass, and one in the middle of the third; the
    // slot on the job's thread, or on a thread of its own that the signal
    // waits for.
    for (bool blockingQueued : {false, true}) {
        // Record 1300 falls in the third pass of 512 records, which covers records 1025 to 1536.
        for (int record : {1, 1300}) {
            // Row names such as "encryption, record 1300, blocking-queued".
            const QString row = QString(", record %1%2").arg(record).arg(blockingQueued ? ", blocking-queued" : "");
            QTest::newRow(qPrintable("encryption" + row)) << false << record << blockingQueued;
            QTest::newRow(qPrintable("decryption" + row)) << true << record << blockingQueued;
        }
    }
}

// A stop from a slot of the job's signal returns without waiting for the
// job's thread (from a blocking-queued slot, once its patience is over); the
// destination must not change after it, also while the job writes one pass
// of records as it reports the one before.
void TestCryptWorkers::stopFromSlotEndsTheWrites()
{
    QFETCH(bool, decrypt);
    QFETCH(int, record);
    QFETCH(bool, blockingQueued);
    // 4096 records, well past record 1300.
    const QByteArray plain = randomBytes(4 * 1024 * 1024, 83);
    writeFile(path("plain"), plain);
    writeFile(path("enc"), expectedBlockFile(plain));
    if (decrypt)
        stopFromSlotAt<OssFileDecryption>(record, blockingQueued, &OssFileDecryption::sigDecryptionProgress,
                                          path("enc"));
    else
        stopFromSlotAt<OssFileEncryption>(record, blockingQueued, &OssFileEncryption::sigEncryptionProgress,
                                          path("plain"));
}

template <typename Worker, typename Signal>
void TestCryptWorkers::stopFromSlotAt(int record, bool blockingQueued, Signal progress, const QString& source)
{
    const QString dest = path("dest");
    Worker worker;
    QThread receiverThread;
    QObject receiver;
    // The receiver thread runs only for the blocking-queued rows; otherwise the slot runs directly
    // on the job's thread with the worker as its context.
    if (blockingQueued) {
        receiver.moveToThread(&receiverThread);
        receiverThread.start();
    }
    std::atomic<int> records{0};
    std::atomic<qint64> sizeAtStop{-1};
    QObject::connect(
        &worker, progress, blockingQueued ? &receiver : static_cast<QObject*>(&worker),
        [&] {
            if (++records != record)
                return;
            stop(worker);
            // The size is taken right after stop returns; any later write would make the final
            // size differ.
            sizeAtStop = QFileInfo(dest).size();
        },
        blockingQueued ? Qt::BlockingQueuedConnection : Qt::DirectConnection);
    QVERIFY(start(worker, source, dest));
    QVERIFY(worker.wait(10000));
    // For a thread that never started, quit does nothing and wait returns at once.
    receiverThread.quit();
    QVERIFY(receiverThread.wait(10000));
    // No progress signal follows the one that stopped the job.
    QCOMPARE(int(records), record);
    QVERIFY(sizeAtStop > 0);
    QCOMPARE(QFileInfo(dest).size(), qint64(sizeAtStop));
}

void TestCryptWorkers::workerRunsAgain()
{
    writeFile(path("a"), randomBytes(3000, 91));
    writeFile(path("b"), randomBytes(10, 92));
    OssFileEncryption worker;
    JobOutcome outcome;
    observe(worker, outcome);
    // A missing source makes the first job fail; the worker must still accept the next start.
    QVERIFY(start(worker, path("missing"), path("a.enc")));
    QVERIFY(worker.wait(10000));
    QVERIFY(!worker.isSuccessful());
    QVERIFY(start(worker, path("a"), path("a.enc")));
    QVERIFY(worker.wait(10000));
    QVERIFY(start(worker, path("b"), path("b.enc")));
    QVERIFY(worker.wait(10000));
    QVERIFY(worker.isSuccessful());
    // Failures and finishes accumulate across all three jobs in one outcome.
    QCOMPARE(outcome.failedCodes, QList<int>{OssFileEncryption::OpenSourceFileError});
    QCOMPARE(outcome.finished, 2);
    // The third job writes its own destination from its own source, not from an earlier job's.
    QCOMPARE(readFile(path("b.enc")), expectedBlockFile(readFile(path("b"))));
}

void TestCryptWorkers::codeTravelsQueued()
{
    OssFileDecryption worker;
    // The spy records the arguments as they are emitted.
    QSignalSpy failed(&worker, &OssFileDecryption::sigDecryptionFailed);
    int received = 0;
    QString receivedSource;
    // A receiver on this thread gets the signal queued.
    connect(&worker, &OssFileDecryption::sigDecryptionFailed, this,
            [&](QString source, QString, OssFileDecryption::OssErrorCode status) {
                // Queued delivery copies the arguments, so the enum type must be known to Qt's
                // meta-type system for this slot to run at all.
                received = status;
                receivedSource = source;
            });
    QVERIFY(start(worker, path("missing"), path("dec")));
    // QTRY_COMPARE spins the event loop so the queued call can arrive.
    QTRY_COMPARE(received, int(OssFileDecryption::OpenSourceFileError));
    QCOMPARE(receivedSource, signalled(path("missing")));
    QCOMPARE(failed.size(), 1);
    // The third argument is the code; value<> extracts it from the QVariant.
    QCOMPARE(failed.at(0).at(2).value<OssFileDecryption::OssErrorCode>(), OssFileDecryption::OpenSourceFileError);
}

void TestCryptWorkers::namesReachSignalsAsLatin1()
{
    // Non-ASCII names written as UTF-8 escapes, so their byte counts differ from their character
    // counts.
    const QString source = path(QString::fromUtf8("pl\xc3\xa4in"));
    writeFile(source, randomBytes(40, 101));
    const std::string utf8Dest = path(QString::fromUtf8("\xc3\xa9nc")).toStdString();

    OssFileEncryption worker;
    JobOutcome outcome;
    observe(worker, outcome);
    // The std::string overload takes the names as UTF-8 bytes.
    QVERIFY(worker.startEncryptionFile(source.toStdString(), utf8Dest));
    QVERIFY(worker.wait(10000));
    QCOMPARE(outcome.finished, 1);
    // The files are opened by their UTF-8 names, the signals decode the bytes one by one.
    QVERIFY(QFileInfo::exists(QString::fromStdString(utf8Dest)));
    // The expected names read the UTF-8 bytes back as Latin-1, so a multi-byte character turns
    // into several characters.
    QCOMPARE(outcome.names, (QStringList{QString::fromLatin1(source.toUtf8()),
                                         QString::fromLatin1(QByteArray::fromStdString(utf8Dest))}));
}

// Runs the tests under a QCoreApplication with no GUI; the moc include supplies the meta-object
// code for the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestCryptWorkers)
#include "tst_CryptWorkers.moc"
