/*
 * Drives each storage worker through stops and deletions made while one of its signals is out to
 * another thread. It checks that the call returns, that the job ends and that nothing of the job
 * follows. makeJob builds a Job whose start, stop and connect closures hide the worker's type.
 * watch hooks a Receiver to every signal: first with a direct slot on the job's thread, then with
 * a blocking-queued slot on the receiver's thread, so the job thread waits for the receiver.
 * checkNextJob then runs a fresh job on the same output. runLastSlotRound replays a queued slot of
 * the last signal being delivered inside a stop, a delete or a start, and a child process covers
 * deletion from a direct slot, which aborts.
 */
#include "OssFileDecryption.h"
#include "OssFileDownloader.h"
#include "OssFileEncryption.h"
#include "OssFileUploader.h"
#include "OssFileWork.h"
#include "OssServerStatus.h"
#include "StorageFixtures.h"
#include "StorageSandbox.h"
#include "TestConfig.h"
#include "WorkerList.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

using namespace Nimbrel;
using StorageFixtures::randomBytes;
using WorkerList::Worker;

namespace {

// Receives every signal of a job on a thread of its own, connected with
// Qt::BlockingQueuedConnection, and stops the job from that thread: from the
// slot of the first signal, or from a timer while a signal waits for the
// thread. Each slot takes slotMilliseconds.
class Receiver : public QObject
{
public:
    // fromSlot picks the stop path: true stops from the first delivered slot, false from the
    // timer. slotMilliseconds is how long each delivered slot sleeps before that.
    Receiver(bool fromSlot, int slotMilliseconds = 0)
        : fromSlot(fromSlot)
        , slotMilliseconds(slotMilliseconds)
    {
    }

    void setStop(std::function<void()> stopJob) { stop = std::move(stopJob); }

    // On the job's thread, before the signal goes to the receiver's thread.
    void entered()
    {
        // Set before the wait so the timer knows a signal is out and may begin the stop.
        insideSignal = true;
        if (fromSlot)
            return;
        // The signal waits here until the timer has begun the stop, so that it
        // reaches the receiver's thread while that thread is inside the stop.
        const QDeadlineTimer deadline(10000);
        // Spins with a 10 s cap, so a stop that never comes cannot hold the job thread forever.
        while (!stopCalled && !deadline.hasExpired())
            QThread::msleep(1);
    }

    // On the receiver's thread.
    void delivered()
    {
        // Counts signals that reach this thread after the stop has returned; the tests require
        // none.
        if (stopReturned)
            ++deliveredAfterStop;
        ++deliveredCount;
        // The sleep runs before any stop, so with 300 ms the job thread stays blocked in its
        // signal for at least that long.
        QThread::msleep(static_cast<unsigned long>(slotMilliseconds));
        // Only the first delivery calls the stop; stopCalled keeps later ones from calling it
        // again.
        if (fromSlot && !stopCalled)
            runStop();
    }

    // Must run on the receiver's thread, since the timer is created there and fires through that
    // thread's event loop; the tests call it through a blocking invokeMethod after moveToThread. A
    // 1 ms interval calls the stop soon after entered has set insideSignal.
    void startTimer()
    {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (insideSignal && !stopCalled)
                runStop();
        });
        timer->start(1);
    }

    // Public atomics, written on the receiver's thread and read from the main thread.
    std::atomic<bool> stopReturned{false};
    // Stays -1 until runStop has timed a stop.
    std::atomic<qint64> stopMilliseconds{-1};
    std::atomic<int> deliveredCount{0};
    std::atomic<int> deliveredAfterStop{0};

private:
    // Sets stopCalled before calling the stop, which releases the spin in entered. The job thread
    // then sends its blocking-queued signal while this thread is still inside the stop.
    void runStop()
    {
        stopCalled = true;
        QElapsedTimer clock;
        clock.start();
        stop();
        stopMilliseconds = clock.elapsed();
        // Set after the elapsed time is stored, so a reader that sees stopReturned also sees
        // stopMilliseconds.
        stopReturned = true;
    }

    const bool fromSlot;
    const int slotMilliseconds;
    std::function<void()> stop;
    // Child of the receiver, so deleting the receiver on its own thread also deletes the timer.
    QTimer* timer = nullptr;
    std::atomic<bool> insideSignal{false};
    std::atomic<bool> stopCalled{false};
};

// One worker, set up for a job that emits signals.
struct Job
{
    using Connect = std::function<void(QObject* context, const std::function<void()>& slot, Qt::ConnectionType type)>;

    // Owns the worker; the closures hold raw pointers to it and must not be called after it is
    // reset or deleted.
    std::unique_ptr<QThread> worker;
    std::function<bool()> start;
    std::function<void()> stop;
    // Connects a slot to every signal of the job, or to the signals that end it.
    Connect connectAll;
    Connect connectLast;
};

// A job that takes a while, so that a stop meets it running, or a short one.
enum JobSize { Long, Short };

// Wraps the std::function in a lambda with no parameters, so it connects to signals of any
// argument list and Qt drops the arguments.
template <typename W, typename Signal>
void connectSlot(W* worker, Signal signal, QObject* context, const std::function<void()>& slot, Qt::ConnectionType type)
{
    QObject::connect(
        worker, signal, context, [slot] { slot(); }, type);
}

// connectAll copies connectLast by value, so connectLast must be assigned first; connectAll adds
// the progress signal to the two end signals.
template <typename W, typename Progress, typename Finished, typename Failed>
void setSignals(Job& job, W* worker, Progress progress, Finished finished, Failed failed)
{
    job.connectLast = [worker, finished, failed](QObject* context, const std::function<void()>& slot,
                                                 Qt::ConnectionType type) {
        connectSlot(worker, finished, context, slot, type);
        connectSlot(worker, failed, context, slot, type);
    };
    job.connectAll = [worker, progress, last = job.connectLast](QObject* context, const std::function<void()>& slot,
                                                                Qt::ConnectionType type) {
        connectSlot(worker, progress, context, slot, type);
        last(context, slot, type);
    };
    job.worker.reset(worker);
}

// The direct slot is connected before the blocking-queued one. On every emission, entered
// therefore runs on the job's thread before that thread blocks waiting for delivered on the
// receiver's thread. The worker as context of the direct connection only bounds its lifetime.
void watch(Job& job, Receiver& receiver)
{
    job.connectAll(
        job.worker.get(), [&receiver] { receiver.entered(); }, Qt::DirectConnection);
    job.connectAll(
        &receiver, [&receiver] { receiver.delivered(); }, Qt::BlockingQueuedConnection);
}

// Rounds of runLastSlotRound per data row, since each round depends on thread timing.
const int kRounds = 10;

} // namespace

class TestStopFromReceiver : public QObject
{
    Q_OBJECT

private:
    // A stop that never returns leaves two threads waiting for each other;
    // nothing could be cleaned up after it.
    static void awaitStopReturned(const Receiver& receiver)
    {
        const QDeadlineTimer deadline(10000);
        while (!receiver.stopReturned && !deadline.hasExpired())
            QTest::qWait(10);
        if (!receiver.stopReturned)
            qFatal("the stop of the %s worker did not return", QTest::currentDataTag());
    }

    StorageSandbox sandbox;
    QString plainFile;
    QString blockFile;
    QString monitorConfig;
    // What the next job after a stop works on, and what it must produce.
    QByteArray smallPlain;
    QString smallPlainFile;
    QString smallBlockFile;
    QByteArray smallBlock;

    // Long jobs use the 4 MiB file or object, or 50 removals, so a stop meets them running; Short
    // jobs use the 5000-byte file or object. Each kind writes to the output named from its enum
    // value, the same path checkNextJob reads. A kind with no case returns a Job with no worker.
    Job makeJob(Worker worker, JobSize size)
    {
        Job job;
        const std::string config = sandbox.configPath().toStdString();
        const std::string out = sandbox.filePath(QString("%1.out").arg(worker)).toStdString();
        const std::string plain = (size == Long ? plainFile : smallPlainFile).toStdString();
        switch (worker) {
        case WorkerList::Encryption: {
            auto* encryption = new OssFileEncryption;
            setSignals(job, encryption, &OssFileEncryption::sigEncryptionProgress,
                       &OssFileEncryption::sigEncryptionFinished, &OssFileEncryption::sigEncryptionFailed);
            job.start = [encryption, plain, out] { return encryption->startEncryptionFile(plain, out); };
            job.stop = [encryption] { encryption->stopEncryptionFile(); };
            break;
        }
        case WorkerList::Decryption: {
            auto* decryption = new OssFileDecryption;
            setSignals(job, decryption, &OssFileDecryption::sigDecryptionProgress,
                       &OssFileDecryption::sigDecryptionFinished, &OssFileDecryption::sigDecryptionFailed);
            const std::string source = (size == Long ? blockFile : smallBlockFile).toStdString();
            job.start = [decryption, source, out] { return decryption->startDecryptionFile(source, out); };
            job.stop = [decryption] { decryption->stopDecryptionFile(); };
            break;
        }
        case WorkerList::Downloader: {
            auto* download = new OssFileDownloader;
            setSignals(job, download, &OssFileDownloader::sigFileDownloadProgress,
                       &OssFileDownloader::sigFileDownloadFinished, &OssFileDownloader::sigFileDownloadFailed);
            download->setConfigFileName(config);
            const std::string object = size == Long ? "stop/big.bin" : "stop/small.bin";
            job.start = [download, object, out] { return download->startDownloadFile(object, out); };
            job.stop = [download] { download->stopDownloadFile(); };
            break;
        }
        case WorkerList::Uploader: {
            auto* upload = new OssFileUploader;
            setSignals(job, upload, &OssFileUploader::sigFileUploadProgress, &OssFileUploader::sigFileUploadFinished,
                       &OssFileUploader::sigFileUploadFailed);
            upload->setConfigFileName(config);
            job.start = [upload, plain] { return upload->startUploadFile(plain, "stop/uploaded.bin"); };
            job.stop = [upload] { upload->stopUploadFile(); };
            break;
        }
        case WorkerList::DirectoryWorker: {
            auto* work = new OssFileWork;
            setSignals(job, work, &OssFileWork::sigFileWorkProgress, &OssFileWork::sigFileWorkFinished,
                       &OssFileWork::sigFileWorkFailed);
            work->setConfigFileName(config);
            if (size == Long) {
                // Fifty names, stop/name-0 to stop/name-49, make a removal long enough for a stop
                // to meet it.
                std::vector<std::string> names;
                for (int i = 0; i < 50; ++i)
                    names.push_back("stop/name-" + std::to_string(i));
                job.start = [work, names] { return work->startRemoveFiles(names); };
            } else {
                job.start = [work] { return work->startListFileInfo("stop/small.bin"); };
            }
            job.stop = [work] { work->stopFileWork(); };
            break;
        }
        case WorkerList::ReachabilityMonitor: {
            auto* monitor = new OssServerStatus;
            // Its one signal is its last.
            job.connectLast = [monitor](QObject* context, const std::function<void()>& slot, Qt::ConnectionType type) {
                connectSlot(monitor, &OssServerStatus::sigNetworkStatus, context, slot, type);
            };
            job.connectAll = job.connectLast;
            job.worker.reset(monitor);
            monitor->setConfigFileName(monitorConfig.toStdString(), 100);
            job.start = [monitor] { return monitor->startDetect(); };
            job.stop = [monitor] { monitor->stopDetect(); };
            break;
        }
        }
        return job;
    }

    // Returns an empty array when the file cannot be opened, so a missing output compares unequal
    // to any non-empty expected content.
    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A new job on the stopped job's file, or on the stopped worker, gets
    // exactly what it asked for; nothing of the stopped job comes later.
    void checkNextJob(Worker worker, Job& stopped)
    {
        // The same path the stopped job wrote to, so a late write of that job would show up here.
        const QString out = sandbox.filePath(QString("%1.out").arg(worker));
        QByteArray expected;
        switch (worker) {
        case WorkerList::Encryption: {
            OssFileEncryption worker;
            QVERIFY(worker.startEncryptionFile(smallPlainFile.toStdString(), out.toStdString()));
            QVERIFY(worker.wait(10000));
            QVERIFY(worker.isSuccessful());
            // Comparing with smallBlock requires that encrypting the same file gives the same
            // bytes each time.
            expected = smallBlock;
            break;
        }
        case WorkerList::Decryption: {
            OssFileDecryption worker;
            QVERIFY(worker.startDecryptionFile(smallBlockFile.toStdString(), out.toStdString()));
            QVERIFY(worker.wait(10000));
            QVERIFY(worker.isSuccessful());
            expected = smallPlain;
            break;
        }
        case WorkerList::Downloader: {
            OssFileDownloader worker;
            QSignalSpy finished(&worker, &OssFileDownloader::sigFileDownloadFinished);
            worker.setConfigFileName(sandbox.configPath().toStdString());
            QVERIFY(worker.startDownloadFile("stop/small.bin", out.toStdString()));
            QVERIFY(worker.wait(10000));
            QCOMPARE(finished.count(), 1);
            expected = smallPlain;
            break;
        }
        case WorkerList::Uploader: {
            OssFileUploader worker;
            QSignalSpy finished(&worker, &OssFileUploader::sigFileUploadFinished);
            worker.setConfigFileName(sandbox.configPath().toStdString());
            QVERIFY(worker.startUploadFile(smallPlainFile.toStdString(), "stop/uploaded.bin"));
            QVERIFY(worker.wait(10000));
            QCOMPARE(finished.count(), 1);
            break;
        }
        case WorkerList::DirectoryWorker:
        case WorkerList::ReachabilityMonitor:
            // The stopped worker takes its next job at once.
            QVERIFY(stopped.start());
            return;
        }
        // Gives any late write of the stopped job 300 ms to land before the comparison, so a
        // leftover write shows as wrong content.
        QTest::qWait(300);
        if (worker == WorkerList::Uploader)
            QCOMPARE(sandbox.object("stop/uploaded.bin").value_or(QByteArray()), smallPlain);
        else
            QCOMPARE(contentOf(out), expected);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sandbox.start());
        // 4 MiB of random bytes back every Long job: the local file, the remote stop/big.bin and,
        // once encrypted, blockFile.
        const QByteArray plain = randomBytes(4 * 1024 * 1024);
        plainFile = sandbox.filePath("plain.bin");
        QVERIFY(TestConfig::writeFile(plainFile, plain));
        QVERIFY(sandbox.putObject("stop/big.bin", plain));

        blockFile = sandbox.filePath("plain.enc");
        OssFileEncryption encryption;
        QVERIFY(encryption.startEncryptionFile(plainFile.toStdString(), blockFile.toStdString()));
        QVERIFY(encryption.wait(60000));
        QVERIFY(encryption.isSuccessful());

        smallPlain = randomBytes(5000, 1);
        smallPlainFile = sandbox.filePath("small.bin");
        QVERIFY(TestConfig::writeFile(smallPlainFile, smallPlain));
        QVERIFY(sandbox.putObject("stop/small.bin", smallPlain));
        smallBlockFile = sandbox.filePath("small.enc");
        // The same encryption object is reused once its first job has ended.
        QVERIFY(encryption.startEncryptionFile(smallPlainFile.toStdString(), smallBlockFile.toStdString()));
        QVERIFY(encryption.wait(60000));
        QVERIFY(encryption.isSuccessful());
        smallBlock = contentOf(smallBlockFile);
        QVERIFY(!smallBlock.isEmpty());

        // Never a real ping from this test.
        QVERIFY(StorageFixtures::putSilentPingFirstOnPath(sandbox.filePath("bin")));
        monitorConfig = TestConfig::writeConfig(sandbox.filePath("monitor.cfg"), "http://oss.example.invalid/",
                                                "bucket", "id", "secret");
        QVERIFY(!monitorConfig.isEmpty());
    }

    void stopAfterASlowSlotEndsTheJob_data()
    {
        QTest::addColumn<Worker>("worker");
        for (const WorkerList::Entry& entry : WorkerList::kWorkers)
            QTest::newRow(entry.name) << entry.worker;
    }
    void stopAfterASlowSlotEndsTheJob()
    {
        QFETCH(Worker, worker);
        QThread receiverThread;
        receiverThread.start();
        // Longer than the patience a stop has for a signal that does not come back.
        auto* receiver = new Receiver(false, 300);
        Job job = makeJob(worker, Long);
        QVERIFY2(job.worker, "no job for this worker");
        watch(job, *receiver);
        // Written on the receiver's thread right after the stop, read by the main thread at the
        // end.
        std::atomic<bool> endedWhenStopReturned{false};
        // isFinished is sampled at once after the stop, so a true value shows the stop itself had
        // ended the job's thread.
        receiver->setStop([&] {
            job.stop();
            endedWhenStopReturned = job.worker->isFinished();
        });
        // Moved before startTimer is invoked, so the timer is created on the receiver's thread.
        receiver->moveToThread(&receiverThread);
        QMetaObject::invokeMethod(
            receiver, [receiver] { receiver->startTimer(); }, Qt::BlockingQueuedConnection);

        QVERIFY(job.start());
        awaitStopReturned(*receiver);
        // Tears down the worker first, then deletes the receiver through a blocking invoke on the
        // thread it lives on, then ends that thread. The guard also runs when a QVERIFY in
        // checkNextJob returns early.
        const auto cleanup = qScopeGuard([&] {
            job.worker.reset();
            QMetaObject::invokeMethod(
                receiver, [receiver] { delete receiver; }, Qt::BlockingQueuedConnection);
            receiverThread.quit();
            receiverThread.wait();
        });
        // As a host would, at once after the stop.
        checkNextJob(worker, job);
        QVERIFY(endedWhenStopReturned);
    }

    void stopReturnsAndNothingFollows_data()
    {
        QTest::addColumn<Worker>("worker");
        QTest::addColumn<bool>("fromSlot");
        for (const WorkerList::Entry& entry : WorkerList::kWorkers) {
            // Each kind gets one row that stops from the first delivered slot and one that stops
            // from the timer while a signal waits.
            QTest::addRow("%s, from the slot", entry.name) << entry.worker << true;
            QTest::addRow("%s, from a timer", entry.name) << entry.worker << false;
        }
    }
    void stopReturnsAndNothingFollows()
    {
        QFETCH(Worker, worker);
        QFETCH(bool, fromSlot);
        QThread receiverThread;
        receiverThread.start();
        auto* receiver = new Receiver(fromSlot);
        Job job = makeJob(worker, Long);
        QVERIFY2(job.worker, "no job for this worker");
        watch(job, *receiver);
        receiver->setStop(job.stop);
        receiver->moveToThread(&receiverThread);
        // Only the timer mode needs the timer; in slot mode the stop comes from delivered.
        if (!fromSlot)
            QMetaObject::invokeMethod(
                receiver, [receiver] { receiver->startTimer(); }, Qt::BlockingQueuedConnection);

        QVERIFY(job.start());
        awaitStopReturned(*receiver);

        // The stop must return within 3 s, even though the job thread may be blocked in a signal
        // aimed at the thread making the stop; the message shows the measured time.
        QVERIFY2(receiver->stopMilliseconds < 3000, qPrintable(QString::number(receiver->stopMilliseconds)));
        // The job ends at its next step.
        QVERIFY(job.worker->wait(5000));
        // Gives any signal still queued for the receiver 200 ms to arrive, so a late delivery is
        // counted.
        QTest::qWait(200);
        // At least one signal reached the receiver, and none arrived after the stop returned.
        QVERIFY(receiver->deliveredCount >= 1);
        QCOMPARE(int(receiver->deliveredAfterStop), 0);

        // Same order as the other test: worker, then the receiver on its own thread, then that
        // thread.
        job.worker.reset();
        QMetaObject::invokeMethod(
            receiver, [receiver] { delete receiver; }, Qt::BlockingQueuedConnection);
        receiverThread.quit();
        QVERIFY(receiverThread.wait(5000));
    }

    // A host whose queued slot of the job's last signal starts the worker
    // again or deletes it, delivered by a stop, the destructor or a start of
    // that worker while the signal is out: the start inside is refused, the
    // call ends the job it was made for and returns, and a deleted worker is
    // not touched again.
    void lastSlotInsideAStop_data()
    {
        QTest::addColumn<Worker>("worker");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("deleting");
        // Five rows per kind: stop and start, each with restart or delete, plus the destructor,
        // which can only restart since it already deletes.
        for (const WorkerList::Entry& entry : WorkerList::kWorkers) {
            QTest::addRow("%s, stop, restart", entry.name) << entry.worker << "stop" << false;
            QTest::addRow("%s, stop, delete", entry.name) << entry.worker << "stop" << true;
            QTest::addRow("%s, destructor, restart", entry.name) << entry.worker << "destructor" << false;
            QTest::addRow("%s, start, restart", entry.name) << entry.worker << "start" << false;
            QTest::addRow("%s, start, delete", entry.name) << entry.worker << "start" << true;
        }
    }
    void lastSlotInsideAStop()
    {
        QFETCH(Worker, worker);
        QFETCH(QString, caller);
        QFETCH(bool, deleting);
        // Stops after the first failing round, because a failed QVERIFY in the helper only returns
        // from the helper.
        for (int round = 0; round < kRounds && !QTest::currentTestFailed(); ++round)
            runLastSlotRound(worker, caller, deleting);
    }

    // Qt cannot end a thread from a slot running on it: the process aborts,
    // after an Error line in the library's log.
    void deletionFromADirectSlotOfTheLastSignal_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("line");
        for (const WorkerList::Entry& entry : WorkerList::kWorkers) {
            // section with "::" and 1 keeps the field after the first separator, so
            // Nimbrel::OssFileWork gives OssFileWork.
            const QString className = QString::fromLatin1(entry.metaObject->className()).section("::", 1);
            QTest::newRow(entry.name) << entry.name
                                      << "[ " + className
                                             + " ] destroyed from a directly connected slot of its own signal: Qt "
                                               "aborts the process...... ";
        }
    }
    void deletionFromADirectSlotOfTheLastSignal()
    {
        QFETCH(QString, worker);
        QFETCH(QString, line);
        const QString log = sandbox.filePath(worker + "-deletion.log");
        QProcess probe;
        // The probe runs in its own process because the abort would end this test run; it gets the
        // worker name, the monitor config and the path for its log.
        probe.start(QStringLiteral(WORKER_DELETION_PROBE), {worker, monitorConfig, log});
        QVERIFY(probe.waitForFinished(30000));
        // A crash exit with Qt's thread-destroyed message shows the abort happened.
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        QVERIFY(probe.readAllStandardError().contains("QThread: Destroyed while thread is still running"));
        const QStringList lines = QString::fromUtf8(contentOf(log)).split('\n');
        // The log must hold a line that starts with ERROR and ends with the expected text for this
        // class; on failure the whole log is printed.
        QVERIFY2(
            std::any_of(lines.begin(), lines.end(),
                        [&](const QString& logged) { return logged.startsWith("ERROR") && logged.endsWith(line); }),
            qPrintable(lines.join('\n')));
    }

private:
    void runLastSlotRound(Worker worker, const QString& caller, bool deleting)
    {
        // Short jobs end quickly, so the last signal comes soon.
        Job job = makeJob(worker, Short);
        QVERIFY2(job.worker, "no job for this worker");
        // Released to a raw pointer so the slot or the caller can delete it and set it to null;
        // the guard deletes whatever is left.
        QThread* thread = job.worker.release();
        // Shared between the main thread and the job thread.
        std::atomic<bool> holding{false};
        std::atomic<bool> slotRan{false};
        // Counts starts accepted inside the slot; the test expects none.
        int restarted = 0;
        // Goes before the worker, so that the slots can still run while it is deleted.
        QObject host;
        const auto cleanup = qScopeGuard([&] { delete thread; });
        // Queued to host on the main thread, which runs no event loop during the round, so this
        // slot can only run inside the stop, destructor or start called below.
        job.connectLast(
            &host,
            [&] {
                // Only the first delivery acts, in case both end signals, or a later job's signal,
                // reach the slot.
                if (slotRan.exchange(true))
                    return;
                if (deleting) {
                    delete thread;
                    thread = nullptr;
                } else if (job.start()) {
                    ++restarted;
                }
            },
            Qt::QueuedConnection);
        // Connected after the queued slot: the signal stays out until that slot has run.
        job.connectLast(
            thread,
            [&] {
                holding = true;
                // Holds the job thread in its last signal for up to 5 s, until the queued slot has
                // run.
                const QDeadlineTimer deadline(5000);
                while (!slotRan && !deadline.hasExpired())
                    QThread::msleep(1);
            },
            Qt::DirectConnection);

        QVERIFY(job.start());
        // Delivers nothing meanwhile, so the queued slot is still waiting.
        const QDeadlineTimer deadline(30000);
        // msleep processes no events, so the queued slot cannot run here.
        while (!holding && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY(holding);
        bool started = false;
        // Each call runs on the main thread, where the queued slot lives; the test requires the
        // call to deliver that slot before it returns.
        if (caller == "stop") {
            job.stop();
        } else if (caller == "destructor") {
            delete thread;
            thread = nullptr;
        } else {
            started = job.start();
        }
        // slotRan right after the call shows the slot ran inside it.
        QVERIFY(slotRan);
        QCOMPARE(restarted, 0);
        // When the slot deleted the worker, thread is null, and a start that delivered the
        // deletion reports failure.
        if (deleting) {
            QVERIFY(!thread);
            QVERIFY(!started);
            return;
        }
        // A stop must leave the thread ended by the time it returns.
        if (caller == "stop")
            QVERIFY(!thread->isRunning());
        // The start that delivered the slot is itself accepted, and its job must end.
        if (caller == "start") {
            QVERIFY(started);
            QVERIFY(thread->wait(30000));
        }
    }
};

QTEST_GUILESS_MAIN(TestStopFromReceiver)
#include "tst_StopFromReceiver.moc"
