/*
 * Runs Nimbrel::OssFileDownloader against a local storage sandbox. Each test captures the worker's
 * progress, finished and failed signals with WorkerSpies, then checks what the job left on disk
 * and which requests the sandbox recorded. Every test calls setConfigFileName before
 * startDownloadFile. A missing or bad configuration is still accepted by the start call and is
 * reported later by the job through the failed signal. initTestCase starts the sandbox once, and
 * init resets it before each test function, so counts such as the number of ListObjects requests
 * refer only to the current test.
 */
#include "OssFileDownloader.h"
#include "StorageFixtures.h"
#include "StorageSandbox.h"
#include "TestConfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Nimbrel::OssFileDownloader;
using StorageFixtures::codeOf;
using StorageFixtures::randomBytes;
using StorageFixtures::runToEnd;
using StorageFixtures::spiesOf;
using StorageFixtures::WorkerSpies;

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty download.
static QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TestOssFileDownloader : public QObject
{
    Q_OBJECT

private:
    // The emulated service shared by all tests: tests store objects in it, read back the requests
    // it recorded by operation name, and make it fail, delay, stall or corrupt answers.
    StorageSandbox sandbox;

    // One job of the worker against the sandbox's account, run to its end.
    void download(OssFileDownloader& worker, const WorkerSpies& spies, const std::string& key, const QString& local)
    {
        worker.setConfigFileName(sandbox.configPath().toStdString());
        // A failed QVERIFY here returns only from this helper, not from the calling test; the
        // caller then goes on and fails on its own signal checks.
        QVERIFY(worker.startDownloadFile(key, local.toStdString()));
        runToEnd(worker, spies);
    }

private slots:
    void initTestCase() { QVERIFY(sandbox.start()); }
    void init() { sandbox.reset(); }

    // Row "existing longer file" puts 500000 old bytes under a 300000-byte object, so the download
    // must cut the tail; "empty object" puts "old content" under a 0-byte object, so the file must
    // end up empty.
    void downloadIntoFile_data()
    {
        QTest::addColumn<QByteArray>("previous");
        QTest::addColumn<int>("size");
        QTest::newRow("new file") << QByteArray() << 300000;
        QTest::newRow("existing longer file") << randomBytes(500000) << 300000;
        QTest::newRow("empty object") << QByteArray("old content") << 0;
    }
    void downloadIntoFile()
    {
        QFETCH(QByteArray, previous);
        QFETCH(int, size);
        const QByteArray data = randomBytes(size);
        // The size is in the key, and both sizes are in the local name, so each row has its own
        // object and file, e.g. "download-300000-500000.bin".
        const std::string key = "docs/report-" + std::to_string(size) + ".bin";
        QVERIFY(sandbox.putObject(key, data));
        const QString local = sandbox.filePath(QString("download-%1-%2.bin").arg(size).arg(previous.size()));
        if (!previous.isEmpty())
            QVERIFY(TestConfig::writeFile(local, previous));

        OssFileDownloader worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startDownloadFile(key, local.toStdString()));
        runToEnd(worker, spies);

        QCOMPARE(spies.failed.count(), 0);
        // The finished signal carries the object key first and the local path second.
        QCOMPARE(spies.finished.first().at(0).toString(), QString::fromStdString(key));
        QCOMPARE(spies.finished.first().at(1).toString(), local);
        QCOMPARE(fileContent(local), data);
        if (size > 0) {
            QVERIFY(!spies.progress.isEmpty());
            // The third progress argument is the byte count so far; its last value must reach the
            // object size, e.g. 300000. The check is skipped for an empty object, which may report
            // nothing.
            QCOMPARE(spies.progress.last().at(2).toLongLong(), qint64(size));
        }
        // The listed size is the floor of every total.
        for (const QList<QVariant>& report : std::as_const(spies.progress)) {
            QVERIFY(report.at(3).toLongLong() >= size);
            // The byte count so far never exceeds the total in the same report.
            QVERIFY(report.at(2).toLongLong() <= report.at(3).toLongLong());
        }
        // Each job sends exactly one listing, and that listing uses the full key as its prefix.
        QCOMPARE(sandbox.requests("ListObjects").size(), 1);
        QCOMPARE(sandbox.requests("ListObjects").first().query.queryItemValue("prefix", QUrl::FullyDecoded),
                 QString::fromStdString(key));
    }

    void localFileThatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("folder") << "folder";
    }
    void localFileThatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        QVERIFY(sandbox.putObject("docs/into-" + kind.toStdString(), randomBytes(300000)));
        const QString local = sandbox.filePath("local-" + kind);
        // The local path is made into a folder or a named pipe, and each row expects the same
        // failure.
        if (kind == "folder")
            QVERIFY(QDir().mkpath(local));
        else
            QVERIFY(mkfifo(QFile::encodeName(local).constData(), 0600) == 0);

        OssFileDownloader worker;
        // A job that writes the pipe waits for a reader: it gets one here, so
        // that it can end when the test fails.
        const auto drain = qScopeGuard([&] {
            // The pipe is opened without blocking so that the guard never waits for a writer
            // itself. It reads the pipe empty in 10 ms rounds until wait(10) reports that the
            // job's thread has ended.
            const int fd = ::open(QFile::encodeName(local).constData(), O_RDONLY | O_NONBLOCK);
            char buffer[65536];
            while (fd >= 0 && !worker.wait(10))
                while (::read(fd, buffer, sizeof buffer) > 0) {}
            if (fd >= 0)
                ::close(fd);
        });
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startDownloadFile("docs/into-" + kind.toStdString(), local.toStdString()));
        // A bounded 5000 ms wait instead of runToEnd: a job stuck on the pipe fails the test
        // rather than hanging it, and the guard then frees it.
        QTRY_COMPARE_WITH_TIMEOUT(spies.ends(), 1, 5000);
        // As for a file that cannot be opened: the transfer fails.
        QCOMPARE(spies.failed.count(), 1);
        QCOMPARE(codeOf<OssFileDownloader>(spies.failed.first().at(3)), OssFileDownloader::OssServiceError);
        // The failure message mentions a stream, and the code is the service error code.
        QVERIFY(spies.failed.first().at(2).toString().contains("stream"));
        // The folder or pipe is still in place: the job did not replace it with a regular file.
        QVERIFY(!QFileInfo(local).isFile());
    }

    // failNext makes the next ListObjects answer 500. The job must stop before any GetObject and
    // must leave the existing local file with "keep me".
    void listingFailureLeavesLocalFileUntouched()
    {
        QVERIFY(sandbox.putObject("docs/kept.bin", randomBytes(1000)));
        const QString local = sandbox.filePath("kept.bin");
        QVERIFY(TestConfig::writeFile(local, "keep me"));
        sandbox.failNext("ListObjects", 500, "InternalError", "We encountered an internal error. Please try again.");

        OssFileDownloader worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startDownloadFile("docs/kept.bin", local.toStdString()));
        runToEnd(worker, spies);

        QCOMPARE(spies.failed.count(), 1);
        const QList<QVariant> failure = spies.failed.first();
        // The service's message reaches the failed signal unchanged.
        QCOMPARE(failure.at(2).toString(), QStringLiteral("We encountered an internal error. Please try again."));
        QCOMPARE(codeOf<OssFileDownloader>(failure.at(3)), OssFileDownloader::OssServiceError);
        QCOMPARE(fileContent(local), QByteArray("keep me"));
        QVERIFY(sandbox.requests("GetObject").isEmpty());
    }

    void missingObjectFailsWithServiceMessage()
    {
        // The listing finds a longer key with the same prefix; the fetch decides.
        QVERIFY(sandbox.putObject("missing.bin.other", randomBytes(10)));
        const QString local = sandbox.filePath("missing.bin");
        OssFileDownloader worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startDownloadFile("missing.bin", local.toStdString()));
        runToEnd(worker, spies);

        QCOMPARE(spies.failed.count(), 1);
        QCOMPARE(spies.failed.first().at(2).toString(), QStringLiteral("The specified key does not exist."));
        QCOMPARE(codeOf<OssFileDownloader>(spies.failed.first().at(3)), OssFileDownloader::OssServiceError);
        // A fetch that fails before any data arrives sends no progress report.
        QCOMPARE(spies.progress.count(), 0);
    }

    // corruptDownload damages the body served for this key, so the worker's CRC-64 check of the
    // received data fails.
    void damagedDownloadIsNotLeftComplete()
    {
        const QByteArray data = randomBytes(614407);
        QVERIFY(sandbox.putObject("docs/damaged.bin", data));
        sandbox.corruptDownload("docs/damaged.bin", 1000);
        const QString local = sandbox.filePath("damaged.bin");
        OssFileDownloader worker;
        WorkerSpies spies = spiesOf(worker);
        download(worker, spies, "docs/damaged.bin", local);

        QCOMPARE(spies.finished.count(), 0);
        QCOMPARE(spies.failed.count(), 1);
        QVERIFY(spies.failed.first().at(2).toString().startsWith("Crc64 validation failed"));
        QCOMPARE(codeOf<OssFileDownloader>(spies.failed.first().at(3)), OssFileDownloader::OssServiceError);
        // A host that only looks at the file must not take it for complete.
        QVERIFY2(QFileInfo(local).size() < data.size(), qPrintable(QString::number(QFileInfo(local).size())));
    }

    void unwritableLocalFileFails()
    {
        QVERIFY(sandbox.putObject("docs/unwritable.bin", randomBytes(3000)));
        // The parent folder does not exist, so the local file cannot be created.
        const QString local = sandbox.filePath("no-such-folder/unwritable.bin");
        OssFileDownloader worker;
        WorkerSpies spies = spiesOf(worker);
        download(worker, spies, "docs/unwritable.bin", local);
        // Never a finished signal for a file that was not written.
        QCOMPARE(spies.finished.count(), 0);
        QCOMPARE(spies.failed.count(), 1);
        QCOMPARE(codeOf<OssFileDownloader>(spies.failed.first().at(3)), OssFileDownloader::OssServiceError);
        QVERIFY(!spies.failed.first().at(2).toString().isEmpty());
        // A failed job creates no file at this path.
        QVERIFY(!QFileInfo::exists(local));
    }

    // The key and the local name both contain non-ASCII UTF-8 bytes, so the test can see how each
    // signal turns std::string into QString.
    void namesAboveAsciiInEachSignal()
    {
        const std::string key = "fotos/\xc3\xa9t\xc3\xa9.bin";
        const std::string local = sandbox.filePath("caf\xc3\xa9.bin").toUtf8().toStdString();
        QVERIFY(sandbox.putObject(key, randomBytes(2000)));

        OssFileDownloader worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startDownloadFile(key, local));
        runToEnd(worker, spies);
        QCOMPARE(spies.finished.count(), 1);
        // The finished signal decodes UTF-8, the progress signal one byte per character.
        QCOMPARE(spies.finished.first().at(0).toString(), QString::fromUtf8(key.c_str()));
        QCOMPARE(spies.finished.first().at(1).toString(), QString::fromUtf8(local.c_str()));
        QVERIFY(!spies.progress.isEmpty());
        QCOMPARE(spies.progress.first().at(0).toString(), QString::fromLatin1(key.c_str()));
        QCOMPARE(spies.progress.first().at(1).toString(), QString::fromLatin1(local.c_str()));
        QCOMPARE(QFile(QString::fromUtf8(local.c_str())).size(), qint64(2000));

        // Fresh spies on the same worker: the key with ".none" appended is absent, and the failed
        // signal decodes both names one byte per character, like the progress signal.
        WorkerSpies again = spiesOf(worker);
        QVERIFY(worker.startDownloadFile(key + ".none", local));
        runToEnd(worker, again);
        QCOMPARE(again.failed.count(), 1);
        QCOMPARE(again.failed.first().at(0).toString(), QString::fromLatin1((key + ".none").c_str()));
        QCOMPARE(again.failed.first().at(1).toString(), QString::fromLatin1(local.c_str()));
    }

    // One worker runs two jobs in a row. The spies of the first job live in their own scope, so
    // the second set records only the second job.
    void twoJobsInARow()
    {
        QVERIFY(sandbox.putObject("row/big.bin", randomBytes(400000)));
        QVERIFY(sandbox.putObject("row/small.bin", randomBytes(1000)));
        OssFileDownloader worker;
        worker.setConfigFileName(sandbox.configPath().toStdString());
        {
            WorkerSpies spies = spiesOf(worker);
            QVERIFY(worker.startDownloadFile("row/big.bin", sandbox.filePath("big.bin").toStdString()));
            runToEnd(worker, spies);
            QCOMPARE(spies.finished.count(), 1);
        }
        WorkerSpies spies = spiesOf(worker);
        QVERIFY(worker.startDownloadFile("row/small.bin", sandbox.filePath("small.bin").toStdString()));
        runToEnd(worker, spies);
        QCOMPARE(spies.finished.count(), 1);
        QCOMPARE(QFile(sandbox.filePath("small.bin")).size(), qint64(1000));
        // The second job lists afresh: the first job's size is no floor of it.
        QCOMPARE(sandbox.requests("ListObjects").size(), 2);
        for (const QList<QVariant>& report : std::as_const(spies.progress))
            QCOMPARE(report.at(3).toLongLong(), qint64(1000));
    }

    // An empty key or an empty local path is refused at once, and no thread is started.
    void startRefusals()
    {
        OssFileDownloader worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(!worker.startDownloadFile("", sandbox.filePath("x").toStdString()));
        QVERIFY(!worker.startDownloadFile("x", ""));
        QVERIFY(!worker.isRunning());

        QVERIFY(sandbox.putObject("busy.bin", randomBytes(5000)));
        // delayAll holds back the GetObject answers for busy.bin, so the first job is still
        // running when the second start call comes.
        sandbox.delayAll("GetObject", 600, "busy.bin");
        QVERIFY(worker.startDownloadFile("busy.bin", sandbox.filePath("busy.bin").toStdString()));
        QVERIFY(!worker.startDownloadFile("other.bin", sandbox.filePath("other.bin").toStdString()));
        runToEnd(worker, spies);
        // The running job was not disturbed.
        QCOMPARE(spies.finished.count(), 1);
        QCOMPARE(spies.finished.first().at(0).toString(), QStringLiteral("busy.bin"));
    }

    // Each kind is passed to TestConfig::writeFaulty, which creates that faulty config. Row "none"
    // never calls setConfigFileName at all.
    void configurationFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("never set") << "none"
                                   << "Config file name empty";
        QTest::newRow("missing file") << "missing"
                                      << "Config file content error";
        QTest::newRow("not decipherable") << "undecodable"
                                          << "Config file content error";
        QTest::newRow("no account lines") << "unparsable"
                                          << "Config file content error";
        // Never waited for: a pipe without a writer would block the job.
        QTest::newRow("named pipe") << "fifo"
                                    << "Config file content error";
    }
    void configurationFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        OssFileDownloader worker;
        WorkerSpies spies = spiesOf(worker);

        // A receiver on the caller's thread gets the code through a queued connection.
        int queuedCode = 0;
        QThread* queuedOn = nullptr;
        connect(&worker, &OssFileDownloader::sigFileDownloadFailed, this,
                [&](const QString&, const QString&, const QString&, OssFileDownloader::OssErrorCode status) {
                    // The enum arrives as an int through the queued connection and is stored for
                    // the timed comparison below.
                    queuedCode = status;
                    queuedOn = QThread::currentThread();
                });
        const QString path = sandbox.filePath(kind + ".cfg");
        QVERIFY(TestConfig::writeFaulty(path, kind));
        if (kind != "none")
            worker.setConfigFileName(path.toStdString());
        QVERIFY(worker.startDownloadFile("docs/any.bin", sandbox.filePath("any.bin").toStdString()));
        runToEnd(worker, spies);
        QCOMPARE(spies.failed.count(), 1);
        QCOMPARE(spies.failed.first().at(2).toString(), message);
        QCOMPARE(codeOf<OssFileDownloader>(spies.failed.first().at(3)), OssFileDownloader::ConfigFileError);
        // QTRY polls the event loop, which the queued delivery needs before the lambda can run.
        QTRY_COMPARE(queuedCode, 5);
        // The queued lambda ran on the test object's thread, not on the job's thread.
        QCOMPARE(queuedOn, thread());
        // A configuration failure ends the job before any request reaches the sandbox.
        QVERIFY(sandbox.requests().isEmpty());
    }

    // Two rows: one stops the job with stopDownloadFile, the other by destroying the worker.
    void stopDuringSlowTransfer_data()
    {
        QTest::addColumn<bool>("byDestructor");
        QTest::newRow("stop operation") << false;
        QTest::newRow("destructor") << true;
    }
    void stopDuringSlowTransfer()
    {
        QFETCH(bool, byDestructor);
        const std::string key = byDestructor ? "slow-destroyed.bin" : "slow-stopped.bin";
        const QString local = sandbox.filePath(QString::fromStdString(key));
        QVERIFY(sandbox.putObject(key, randomBytes(200000)));
        // stallDownload holds back the served body of this key partway, so the job is still
        // transferring when the stop comes.
        sandbox.stallDownload(key, 60000, 5);
        // The worker is held in a unique_ptr so that the destructor row can destroy it at exactly
        // this point with reset.
        auto worker = std::make_unique<OssFileDownloader>();
        WorkerSpies spies = spiesOf(*worker);
        worker->setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker->startDownloadFile(key, local.toStdString()));
        // Waiting for the first progress report ensures the job is in mid-transfer before it is
        // stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!spies.progress.isEmpty(), 10000);

        QElapsedTimer clock;
        clock.start();
        if (byDestructor) {
            worker.reset();
        } else {
            QVERIFY(worker->stopDownloadFile());
            QVERIFY(!worker->isRunning());
        }
        // The stop or the destruction must return within 3000 ms even though the stalled transfer
        // is still pending.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // After the stop, 300 ms pass with no new progress report, no finished signal and no
        // failed signal.
        const qsizetype progressSeen = spies.progress.count();
        QTest::qWait(300);
        QCOMPARE(spies.ends(), 0);
        QCOMPARE(spies.progress.count(), progressSeen);
        // The partial local file stays.
        QVERIFY(QFileInfo::exists(local));
        QVERIFY(QFileInfo(local).size() < 200000);
    }

    // A worker that never started a job stops at once and reports success.
    void stopIdleReturnsAtOnce()
    {
        OssFileDownloader worker;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(worker.stopDownloadFile());
        QVERIFY(clock.elapsed() < 500);
    }
};

QTEST_GUILESS_MAIN(TestOssFileDownloader)
#include "tst_OssFileDownloader.moc"
