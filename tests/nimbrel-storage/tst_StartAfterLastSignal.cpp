/*
 * Checks that a storage worker accepts a new job when that start is called from a queued slot of
 * the previous job's last signal. It covers every worker kind, plus a directory job whose every
 * removal fails. setUp builds one worker and stores a start closure in a Host. It also wires the
 * worker's finished and failed signals to Host::jobEnded, using the test object as context, so
 * those slots run queued on the test's thread. Each ended job then starts the next one until the
 * round count is reached. A second test shows that the same start, made from a direct connection
 * on the job's own thread, is refused.
 */
#include "StorageFixtures.h"
#include "StorageSandbox.h"
#include "TestConfig.h"
#include "WorkerList.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace Nimbrel;
using StorageFixtures::randomBytes;
using WorkerList::Worker;

namespace {

// A host that starts the worker's next job from the queued slot of the last
// signal of the one before, as long as rounds are left.
struct Host
{
    // Owns the worker thread; declared before start, so it is destroyed after the closure that
    // holds its raw pointer.
    std::unique_ptr<QThread> worker;
    std::function<bool()> start;
    int rounds = 300;
    int ends = 0;
    int refused = 0;
    int failed = 0;

    // Counts the end and chains the next start. With rounds at 300 the test makes the first start
    // and this makes 299 more: after the 300th end, ends < rounds is false, so ends stops at
    // exactly rounds when nothing is refused.
    void jobEnded(bool success)
    {
        ++ends;
        if (!success)
            ++failed;
        // A false return means the worker refused; counting it lets the test's wait stop early
        // instead of running to its time-out.
        if (ends < rounds && !start())
            ++refused;
    }
};

} // namespace

class TestStartAfterLastSignal : public QObject
{
    Q_OBJECT

private:
    StorageSandbox sandbox;
    QString plainFile;
    QString blockFile;
    QString monitorConfig;

    // Fills host for one worker kind. Signals are connected with this as context and no connection
    // type, so they are queued onto the test thread while the job runs on the worker's thread. A
    // kind with no case leaves host.worker empty, which the test reports. The slots hold host by
    // reference, so host must outlive the worker.
    void setUp(Worker kind, bool failing, Host& host)
    {
        const std::string config = sandbox.configPath().toStdString();
        // Each kind writes to its own output file, named from the enum's value.
        const std::string out = sandbox.filePath(QString("%1.out").arg(kind)).toStdString();
        switch (kind) {
        case WorkerList::Downloader: {
            auto* worker = new OssFileDownloader;
            worker->setConfigFileName(config);
            connect(worker, &OssFileDownloader::sigFileDownloadFinished, this, [&host] { host.jobEnded(true); });
            connect(worker, &OssFileDownloader::sigFileDownloadFailed, this, [&host] { host.jobEnded(false); });
            host.start = [worker, out] { return worker->startDownloadFile("again/small.bin", out); };
            host.worker.reset(worker);
            break;
        }
        case WorkerList::Uploader: {
            auto* worker = new OssFileUploader;
            worker->setConfigFileName(config);
            connect(worker, &OssFileUploader::sigFileUploadFinished, this, [&host] { host.jobEnded(true); });
            connect(worker, &OssFileUploader::sigFileUploadFailed, this, [&host] { host.jobEnded(false); });
            host.start = [worker, local = plainFile.toStdString()] {
                return worker->startUploadFile(local, "again/uploaded.bin");
            };
            host.worker.reset(worker);
            break;
        }
        case WorkerList::DirectoryWorker: {
            auto* worker = new OssFileWork;
            worker->setConfigFileName(config);
            connect(worker, &OssFileWork::sigFileWorkFinished, this, [&host] { host.jobEnded(true); });
            connect(worker, &OssFileWork::sigFileWorkFailed, this, [&host] { host.jobEnded(false); });
            if (failing) {
                // Without the closing finished signal the name's failed signal is the last.
                host.start = [this, worker] {
                    // Armed before every start, so each removal fails and the test expects failed
                    // to equal rounds.
                    sandbox.failNext("DeleteObjects", 503, "ServiceUnavailable", "Please reduce your request rate.");
                    return worker->startRemoveFiles({"again/kept.bin"});
                };
            } else {
                host.start = [worker] { return worker->startListFileInfo("again/small.bin"); };
            }
            host.worker.reset(worker);
            break;
        }
        case WorkerList::ReachabilityMonitor: {
            // "fail" is how its job ends; each waits out the time-out, so fewer rounds.
            auto* worker = new OssServerStatus;
            worker->setConfigFileName(monitorConfig.toStdString(), 50);
            // The status signal is the monitor's only end signal and is counted as a success.
            connect(worker, &OssServerStatus::sigNetworkStatus, this, [&host] { host.jobEnded(true); });
            host.start = [worker] { return worker->startDetect(); };
            host.rounds = 30;
            host.worker.reset(worker);
            break;
        }
        case WorkerList::Encryption: {
            auto* worker = new OssFileEncryption;
            connect(worker, &OssFileEncryption::sigEncryptionFinished, this, [&host] { host.jobEnded(true); });
            connect(worker, &OssFileEncryption::sigEncryptionFailed, this, [&host] { host.jobEnded(false); });
            host.start = [worker, source = plainFile.toStdString(), out] {
                return worker->startEncryptionFile(source, out);
            };
            host.worker.reset(worker);
            break;
        }
        case WorkerList::Decryption: {
            auto* worker = new OssFileDecryption;
            connect(worker, &OssFileDecryption::sigDecryptionFinished, this, [&host] { host.jobEnded(true); });
            connect(worker, &OssFileDecryption::sigDecryptionFailed, this, [&host] { host.jobEnded(false); });
            // Decrypts the block made in initTestCase, so this case depends on that encryption
            // having succeeded.
            host.start = [worker, source = blockFile.toStdString(), out] {
                return worker->startDecryptionFile(source, out);
            };
            host.worker.reset(worker);
            break;
        }
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sandbox.start());
        // The same 2000 bytes serve as the local upload source, the remote object for download and
        // listing, and the input encrypted into blockFile.
        const QByteArray plain = randomBytes(2000);
        plainFile = sandbox.filePath("small.bin");
        QVERIFY(TestConfig::writeFile(plainFile, plain));
        QVERIFY(sandbox.putObject("again/small.bin", plain));
        blockFile = sandbox.filePath("small.enc");
        OssFileEncryption encryption;
        // Encrypted once here so the decryption worker has a valid input; wait and isSuccessful
        // drive the worker synchronously.
        QVERIFY(encryption.startEncryptionFile(plainFile.toStdString(), blockFile.toStdString()));
        QVERIFY(encryption.wait(10000));
        QVERIFY(encryption.isSuccessful());
        // Never a real ping from this test.
        QVERIFY(StorageFixtures::putSilentPingFirstOnPath(sandbox.filePath("bin")));
        // The host uses the reserved .invalid domain, so the name cannot resolve.
        monitorConfig = TestConfig::writeConfig(sandbox.filePath("monitor.cfg"), "http://oss.example.invalid/",
                                                "bucket", "id", "secret");
        QVERIFY(!monitorConfig.isEmpty());
    }

    void startFromTheQueuedSlotIsNeverRefused_data()
    {
        QTest::addColumn<Worker>("worker");
        QTest::addColumn<bool>("failing");
        // One row per worker kind with no failure, plus one row in which every job fails, so the
        // chain is tested from both the finished and the failed signal.
        for (const WorkerList::Entry& entry : WorkerList::kWorkers)
            QTest::newRow(entry.name) << entry.worker << false;
        QTest::newRow("failed removal") << WorkerList::DirectoryWorker << true;
    }
    void startFromTheQueuedSlotIsNeverRefused()
    {
        QFETCH(Worker, worker);
        QFETCH(bool, failing);
        Host host;
        setUp(worker, failing, host);
        QVERIFY2(host.worker, "no set-up for this worker");
        // Only this first start comes from the test; all later ones come from Host::jobEnded.
        QVERIFY(host.start());
        // A refused start ends the chain, so the rounds stop short.
        QTRY_VERIFY_WITH_TIMEOUT(host.ends == host.rounds || host.refused > 0, 120000);
        // Waits for the thread itself to end, so the counts are final and Host is destroyed with
        // no running thread.
        QVERIFY(host.worker->wait(5000));
        QCOMPARE(host.refused, 0);
        QCOMPARE(host.failed, failing ? host.rounds : 0);
        QCOMPARE(host.ends, host.rounds);
    }

    void startFromADirectSlotIsRefused()
    {
        // The job's own thread cannot wait for the job to end.
        OssFileDownloader worker;
        worker.setConfigFileName(sandbox.configPath().toStdString());
        const std::string out = sandbox.filePath("direct.out").toStdString();
        bool started = true;
        // Qt::DirectConnection runs the slot on the job's thread while it emits its finished
        // signal; started stays true only if the slot never ran, which also fails the check below.
        connect(
            &worker, &OssFileDownloader::sigFileDownloadFinished, &worker,
            [&] { started = worker.startDownloadFile("again/small.bin", out); }, Qt::DirectConnection);
        QVERIFY(worker.startDownloadFile("again/small.bin", out));
        QVERIFY(worker.wait(10000));
        QVERIFY(!started);
    }
};

QTEST_GUILESS_MAIN(TestStartAfterLastSignal)
#include "tst_StartAfterLastSignal.moc"
