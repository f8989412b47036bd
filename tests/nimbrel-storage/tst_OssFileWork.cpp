/*
 * Tests the background storage worker against a local sandbox server that stores objects, injects
 * faults and delays, and records each request it receives. The sandbox is started once, and init
 * resets its faults, page limit and request log before each test; stored objects stay, so each
 * test uses its own key prefix. A typical test seeds objects, points a fresh worker at the sandbox
 * config, starts one job (list a directory, read one object's info, or remove names), and waits
 * for the thread to end. It then checks the arguments the spies recorded: job type, name, two
 * counters, and, on failure, a message and error code. It also checks the requests the sandbox
 * received and what the worker's listing getter returns.
 */
#include "OssFileWork.h"
#include "StorageFixtures.h"
#include "StorageSandbox.h"
#include "TestConfig.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using Nimbrel::OssFileWork;
using StorageFixtures::codeOf;
using StorageFixtures::spiesOf;
using StorageFixtures::WorkerSpies;

// Keeps the vector's order, so comparing with an expected key list checks both the names and their
// order.
static QStringList namesOf(const std::vector<OssFileWork::OssFileInfo>& infos)
{
    QStringList names;
    for (const OssFileWork::OssFileInfo& info : infos)
        names << QString::fromStdString(info.fileName);
    return names;
}

class TestOssFileWork : public QObject
{
    Q_OBJECT

private:
    // Shared by all test functions; objects seeded by one test are still present in the next.
    StorageSandbox sandbox;

    // Waits up to 30 s for the worker thread to exit, then processes events for 20 ms so queued
    // receivers on this thread run before the checks that follow.
    void runToEnd(OssFileWork& worker)
    {
        QVERIFY(worker.wait(30000));
        QTest::qWait(20);
    }
    // Each object's content is its own key, so its size equals the byte length of the key; the
    // size checks in the listing tests rely on this.
    void seed(const QStringList& keys)
    {
        for (const QString& key : keys)
            QVERIFY(sandbox.putObject(key.toStdString(), key.toUtf8()));
    }

private slots:
    void initTestCase() { QVERIFY(sandbox.start()); }
    // Stops one test's fault injection, paging and logged requests from leaking into the next;
    // stored objects are not removed.
    void init()
    {
        sandbox.clearFaults();
        sandbox.setPageLimit(0);
        sandbox.clearRequests();
    }

    // The keys under "photos/2024/" are one level deeper, and "photosx/" shares the text prefix
    // but is another directory, so only a.jpg and b.jpg are expected.
    void listsOnlyDirectChildren()
    {
        seed({"photos/a.jpg", "photos/b.jpg", "photos/2024/c.jpg", "photosx/d.jpg", "other/e.jpg"});
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startListFiles("photos"));
        runToEnd(worker);
        QCOMPARE(spies.failed.count(), 0);
        QCOMPARE(spies.finished.count(), 1);
        // A finished listing reports its type, the directory as passed, and 0 for both counters.
        const QList<QVariant> done = spies.finished.first();
        QCOMPARE(done.at(0).toInt(), int(OssFileWork::ListFiles));
        QCOMPARE(done.at(1).toString(), QStringLiteral("photos"));
        QCOMPARE(done.at(2).toLongLong(), 0);
        QCOMPARE(done.at(3).toLongLong(), 0);

        std::vector<OssFileWork::OssFileInfo> infos;
        QVERIFY(worker.getAllFilesInfo(infos));
        QCOMPARE(namesOf(infos), QStringList({"photos/a.jpg", "photos/b.jpg"}));
        QCOMPARE(infos.front().fileSize, qint64(QByteArray("photos/a.jpg").size()));
        QVERIFY(!infos.front().lastModified.empty());
        // The worker adds a trailing slash to the directory and lists with "/" as delimiter, which
        // is how deeper keys are left out.
        const RecordedRequest listing = sandbox.requests("ListObjects").first();
        QCOMPARE(listing.query.queryItemValue("prefix", QUrl::FullyDecoded), QStringLiteral("photos/"));
        QCOMPARE(listing.query.queryItemValue("delimiter", QUrl::FullyDecoded), QStringLiteral("/"));
    }

    // Seven keys with a limit of 3 per page come back as 3, 3 and 1, so exactly three ListObjects
    // requests are sent and their results are joined in order.
    void threePages()
    {
        QStringList keys;
        for (int i = 0; i < 7; ++i)
            keys << QString("paged/file%1.txt").arg(i);
        seed(keys);
        sandbox.setPageLimit(3);
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startListFiles("paged"));
        runToEnd(worker);
        QCOMPARE(spies.finished.count(), 1);
        QCOMPARE(sandbox.requests("ListObjects").size(), 3);
        std::vector<OssFileWork::OssFileInfo> infos;
        worker.getAllFilesInfo(infos);
        QCOMPARE(namesOf(infos), keys);
    }

    void resultsReadWhileTheNextListingRuns()
    {
        QStringList keys;
        // Zero-padding to three digits makes the server's lexical order (file000 … file199) match
        // the order the keys were generated in. With 10 per page and a 10 ms delay per request,
        // each listing spans 20 slow requests.
        for (int i = 0; i < 200; ++i)
            keys << QString("again/file%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        seed(keys);
        sandbox.setPageLimit(10);
        sandbox.delayAll("ListObjects", 10);
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());

        // As a host does: the next listing starts from the queued slot of the
        // first one's end, and the results are read while it runs.
        bool restarted = false;
        connect(&worker, &OssFileWork::sigFileWorkFinished, this, [&] {
            // Only the first end restarts the job; without this guard each end would start another
            // listing.
            if (spies.finished.count() == 1)
                restarted = worker.startListFiles("again");
        });
        // A second thread reads all along: a read sees a whole listing or none.
        std::atomic<bool> reading{true};
        std::atomic<int> partialReads{0};
        // Any non-empty read that differs from the full key list counts as a partial listing.
        std::thread reader([&] {
            while (reading) {
                std::vector<OssFileWork::OssFileInfo> infos;
                worker.getAllFilesInfo(infos);
                if (!infos.empty() && namesOf(infos) != keys)
                    ++partialReads;
            }
        });
        // Stops and joins the reader even when a failed check returns early; a still-joinable
        // std::thread being destroyed would call std::terminate.
        const auto stopReading = qScopeGuard([&] {
            reading = false;
            reader.join();
        });

        QVERIFY(worker.startListFiles("again"));
        // The QTRY macro processes events, which lets the queued lambda above run and start the
        // second listing.
        QTRY_VERIFY_WITH_TIMEOUT(restarted, 20000);
        int readsDuringTheNext = 0;
        // While the second listing is running, each read on this thread must still return the
        // complete first listing.
        while (spies.finished.count() < 2 && worker.isRunning()) {
            std::vector<OssFileWork::OssFileInfo> infos;
            worker.getAllFilesInfo(infos);
            QCOMPARE(namesOf(infos), keys);
            ++readsDuringTheNext;
            QTest::qWait(5);
        }
        runToEnd(worker);
        QCOMPARE(spies.finished.count(), 2);
        QVERIFY(readsDuringTheNext > 0);
        QCOMPARE(partialReads.load(), 0);
    }

    // The third ListObjects request fails. With 3 names per page, the two pages already received
    // hold 6 names, and these stay readable after the failure.
    void failureOnThirdPageKeepsTwoPages()
    {
        QStringList keys;
        for (int i = 0; i < 8; ++i)
            keys << QString("broken/file%1.txt").arg(i);
        seed(keys);
        sandbox.setPageLimit(3);
        sandbox.failNext("ListObjects", 500, "InternalError", "We encountered an internal error.", 2);
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startListFiles("broken"));
        runToEnd(worker);
        QCOMPARE(spies.finished.count(), 0);
        QCOMPARE(spies.failed.count(), 1);
        const QList<QVariant> failure = spies.failed.first();
        QCOMPARE(failure.at(0).toInt(), int(OssFileWork::ListFiles));
        QCOMPARE(failure.at(1).toString(), QStringLiteral("broken"));
        // A failed listing reports -1 for both counters, where a finished one reports 0.
        QCOMPARE(failure.at(2).toLongLong(), -1);
        QCOMPARE(failure.at(3).toLongLong(), -1);
        QCOMPARE(failure.at(4).toString(), QStringLiteral("list object failed..."));
        QCOMPARE(codeOf<OssFileWork>(failure.at(5)), OssFileWork::OssServiceError);
        std::vector<OssFileWork::OssFileInfo> infos;
        worker.getAllFilesInfo(infos);
        QCOMPARE(namesOf(infos), keys.mid(0, 6));
    }

    // The worker adds its slash without checking, so "slash/" becomes the prefix "slash//", which
    // matches no key and gives an empty listing that still finishes.
    void rootEndingInSlashGetsASecondOne()
    {
        seed({"slash/a.txt"});
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startListFiles("slash/"));
        runToEnd(worker);
        QCOMPARE(spies.finished.count(), 1);
        QCOMPARE(sandbox.requests("ListObjects").first().query.queryItemValue("prefix", QUrl::FullyDecoded),
                 QStringLiteral("slash//"));
        std::vector<OssFileWork::OssFileInfo> infos;
        worker.getAllFilesInfo(infos);
        QVERIFY(infos.empty());
    }

    void emptyListingAndFreshWorker()
    {
        OssFileWork worker;
        // Starting with 3 entries shows that the getter clears its output and returns true even
        // before any job has run.
        std::vector<OssFileWork::OssFileInfo> infos(3);
        QVERIFY(worker.getAllFilesInfo(infos));
        QVERIFY(infos.empty());
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startListFiles("nothing-here"));
        runToEnd(worker);
        QCOMPARE(spies.finished.count(), 1);
        worker.getAllFilesInfo(infos);
        QVERIFY(infos.empty());
    }

    // The listing beforehand sets the directory named by the remove job's closing signal; its own
    // finished signal is cleared so the counts below cover only the removal.
    void removesEveryName()
    {
        seed({"trash/a.txt", "trash/b.txt", "trash/c.txt", "trash/keep.txt"});
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startListFiles("trash"));
        runToEnd(worker);
        spies.finished.clear();

        QVERIFY(worker.startRemoveFiles({"trash/a.txt", "trash/b.txt", "trash/c.txt"}));
        runToEnd(worker);
        QCOMPARE(spies.failed.count(), 0);
        // Three per-name signals (index 0..2 of total 3) plus one closing signal make 4.
        QCOMPARE(spies.finished.count(), 4);
        const QStringList names = {"trash/a.txt", "trash/b.txt", "trash/c.txt"};
        for (int i = 0; i < 3; ++i) {
            const QList<QVariant> done = spies.finished.at(i);
            QCOMPARE(done.at(0).toInt(), int(OssFileWork::RemoveFiles));
            QCOMPARE(done.at(1).toString(), names.at(i));
            QCOMPARE(done.at(2).toLongLong(), qint64(i));
            QCOMPARE(done.at(3).toLongLong(), 3);
        }
        // The closing signal names the directory of the last listing.
        QCOMPARE(spies.finished.last().at(1).toString(), QStringLiteral("trash"));
        QCOMPARE(spies.finished.last().at(2).toLongLong(), 0);
        QCOMPARE(spies.finished.last().at(3).toLongLong(), 0);
        // Each name is deleted with a request of its own.
        QCOMPARE(sandbox.requests("DeleteObjects").size(), 3);
        for (const QString& name : names)
            QVERIFY(!sandbox.object(name.toStdString()));
        QVERIFY(sandbox.object("trash/keep.txt"));
        // A remove job leaves the last listing as it was.
        std::vector<OssFileWork::OssFileInfo> infos;
        worker.getAllFilesInfo(infos);
        // Still all four entries, including the three just deleted.
        QCOMPARE(infos.size(), size_t(4));
    }

    void refusedDeletionIsReportedPerName()
    {
        seed({"bin/one.txt", "bin/two.txt"});
        // The first DeleteObjects request fails with 403.
        sandbox.failNext("DeleteObjects", 403, "AccessDenied", "Access denied.", 0);
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startRemoveFiles({"bin/one.txt", "bin/two.txt"}));
        runToEnd(worker);
        // The refused name is reported with its index 0 and total 2.
        QCOMPARE(spies.failed.count(), 1);
        const QList<QVariant> failure = spies.failed.first();
        QCOMPARE(failure.at(0).toInt(), int(OssFileWork::RemoveFiles));
        QCOMPARE(failure.at(1).toString(), QStringLiteral("bin/one.txt"));
        QCOMPARE(failure.at(2).toLongLong(), 0);
        QCOMPARE(failure.at(3).toLongLong(), 2);
        QCOMPARE(failure.at(4).toString(), QStringLiteral("delete object failed..."));
        QCOMPARE(codeOf<OssFileWork>(failure.at(5)), OssFileWork::OssServiceError);
        // The next name is still deleted; no closing signal after a failure.
        QCOMPARE(spies.finished.count(), 1);
        QCOMPARE(spies.finished.first().at(1).toString(), QStringLiteral("bin/two.txt"));
        QCOMPARE(spies.finished.first().at(2).toLongLong(), 1);
        QVERIFY(sandbox.object("bin/one.txt"));
        QVERIFY(!sandbox.object("bin/two.txt"));
    }

    // The ".bak" key shares the asked-for key as a prefix; only the exact key may be returned.
    void fileInfoOfOneObject()
    {
        seed({"info/report.pdf", "info/report.pdf.bak"});
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startListFileInfo("info/report.pdf"));
        runToEnd(worker);
        QCOMPARE(spies.finished.count(), 1);
        const QList<QVariant> done = spies.finished.first();
        QCOMPARE(done.at(0).toInt(), int(OssFileWork::ListFileInfo));
        QCOMPARE(done.at(1).toString(), QStringLiteral("info/report.pdf"));
        QCOMPARE(done.at(2).toLongLong(), 0);
        // A single-object info job reports counters 0 and 1.
        QCOMPARE(done.at(3).toLongLong(), 1);
        std::vector<OssFileWork::OssFileInfo> infos;
        worker.getAllFilesInfo(infos);
        QCOMPARE(namesOf(infos), QStringList({"info/report.pdf"}));
        QCOMPARE(infos.front().fileSize, qint64(QByteArray("info/report.pdf").size()));

        // Only a longer key with that prefix exists: not found.
        QVERIFY(worker.startListFileInfo("info/report"));
        runToEnd(worker);
        QCOMPARE(spies.failed.count(), 1);
        QCOMPARE(spies.failed.first().at(0).toInt(), int(OssFileWork::ListFileInfo));
        QCOMPARE(spies.failed.first().at(1).toString(), QStringLiteral("info/report"));
        QCOMPARE(codeOf<OssFileWork>(spies.failed.first().at(5)), OssFileWork::OssServiceError);
        worker.getAllFilesInfo(infos);
        // The failed lookup also empties the listing left by the successful one.
        QVERIFY(infos.empty());
    }

    void namesAreUtf8()
    {
        // The key holds non-ASCII UTF-8 bytes; the names in the signals must decode from UTF-8 to
        // the same text.
        const std::string key = "utf/\xc3\xa4rger.txt";
        QVERIFY(sandbox.putObject(key, "x"));
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startRemoveFiles({key}));
        runToEnd(worker);
        QCOMPARE(spies.finished.first().at(1).toString(), QString::fromUtf8(key.c_str()));
        QVERIFY(worker.startListFiles("utf/\xc3\xa4"));
        runToEnd(worker);
        QCOMPARE(spies.finished.last().at(1).toString(), QString::fromUtf8("utf/\xc3\xa4"));
    }

    // Starting the thread without choosing a job leaves the type at -1. The worker fails with
    // InvalidParameter and an empty name, and sends no request.
    void invalidJobType()
    {
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        worker.start();
        runToEnd(worker);
        QCOMPARE(spies.failed.count(), 1);
        const QList<QVariant> failure = spies.failed.first();
        QCOMPARE(failure.at(0).toInt(), -1);
        QCOMPARE(failure.at(1).toString(), QString());
        QCOMPARE(failure.at(2).toLongLong(), -1);
        QCOMPARE(failure.at(3).toLongLong(), -1);
        QCOMPARE(failure.at(4).toString(), QStringLiteral("oss work type is invalid..."));
        QCOMPARE(codeOf<OssFileWork>(failure.at(5)), OssFileWork::InvalidParameter);
        QVERIFY(sandbox.requests().isEmpty());
    }

    void startRefusals()
    {
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        // Empty directory, empty name and empty name list are each refused before anything starts.
        QVERIFY(!worker.startListFiles(""));
        QVERIFY(!worker.startListFileInfo(""));
        QVERIFY(!worker.startRemoveFiles({}));
        // A 500 ms delay keeps the first job running while the next two starts are tried; both are
        // refused, and only "busy" ends.
        sandbox.delayAll("ListObjects", 500);
        QVERIFY(worker.startListFiles("busy"));
        QVERIFY(!worker.startListFiles("other"));
        QVERIFY(!worker.startRemoveFiles({"x"}));
        runToEnd(worker);
        QCOMPARE(spies.finished.count(), 1);
        QCOMPARE(spies.finished.first().at(1).toString(), QStringLiteral("busy"));
        QCOMPARE(spies.failed.count(), 0);
    }

    void configurationFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("never set") << "none"
                                   << "config file name is empty...";
        QTest::newRow("missing file") << "missing"
                                      << "config file AesDecode fail...";
        QTest::newRow("not decipherable") << "undecodable"
                                          << "config file AesDecode fail...";
        QTest::newRow("no account lines") << "unparsable"
                                          << "config content is error...";
        QTest::newRow("CRLF line ends") << "crlf"
                                        << "config content is error...";
        QTest::newRow("named pipe") << "fifo"
                                    << "config file AesDecode fail...";
    }
    void configurationFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString path = sandbox.filePath(kind + ".cfg");
        QVERIFY(TestConfig::writeFaulty(path, kind));
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);

        // A receiver on the caller's thread gets the code through a queued connection.
        int queuedCode = 0;
        QThread* queuedOn = nullptr;
        // The worker emits on its own thread and this receiver's context is the test object, so
        // the lambda is delivered queued on the test thread.
        connect(&worker, &OssFileWork::sigFileWorkFailed, this,
                [&](int, const QString&, qint64, qint64, const QString&, OssFileWork::OssErrorCode status) {
                    queuedCode = status;
                    queuedOn = QThread::currentThread();
                });
        if (kind != "none")
            worker.setConfigFileName(path.toStdString());
        QVERIFY(worker.startRemoveFiles({"a", "b"}));
        runToEnd(worker);
        QCOMPARE(spies.failed.count(), 1);
        const QList<QVariant> failure = spies.failed.first();
        QCOMPARE(failure.at(0).toInt(), int(OssFileWork::RemoveFiles));
        // The failure names the config path, or an empty string when none was set.
        QCOMPARE(failure.at(1).toString(), kind == "none" ? QString() : path);
        QCOMPARE(failure.at(2).toLongLong(), -1);
        QCOMPARE(failure.at(3).toLongLong(), -1);
        QCOMPARE(failure.at(4).toString(), message);
        QCOMPARE(codeOf<OssFileWork>(failure.at(5)), OssFileWork::ConfigFileError);
        // Waits, while processing events, until the queued lambda has stored the code. The next
        // check proves it ran on the test object's thread.
        QTRY_COMPARE(queuedCode, 5);
        QCOMPARE(queuedOn, thread());
        // Each config fault is detected before any request reaches the sandbox.
        QVERIFY(sandbox.requests().isEmpty());
    }

    void stopDuringSlowListing_data()
    {
        QTest::addColumn<bool>("byDestructor");
        QTest::addColumn<int>("delay");
        QTest::newRow("stop operation") << false << 300;
        QTest::newRow("destructor") << true << 300;
        // Before the job's first step: the request must not be lost to it.
        QTest::newRow("stop operation right after the start") << false << 0;
    }
    void stopDuringSlowListing()
    {
        QFETCH(bool, byDestructor);
        QFETCH(int, delay);
        seed({"slow/a.txt", "slow/b.txt", "slow/c.txt"});
        // One name per page with 4 s per request makes a full run of three pages far longer than
        // the 3 s bound checked below.
        sandbox.setPageLimit(1);
        sandbox.delayAll("ListObjects", 4000);
        auto worker = std::make_unique<OssFileWork>();
        WorkerSpies spies = spiesOf(*worker);
        worker->setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker->startListFiles("slow"));
        if (delay > 0)
            QTest::qWait(delay);
        QVERIFY(worker->isRunning());
        QElapsedTimer clock;
        clock.start();
        if (byDestructor) {
            // Destroying the worker is the whole stop in this row; the time check covers the
            // destructor's return.
            worker.reset();
        } else {
            QVERIFY(worker->stopFileWork());
            QVERIFY(worker->wait(3000));
        }
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // Gives late signals time to arrive; a stopped job must emit neither finished nor failed.
        QTest::qWait(200);
        QCOMPARE(spies.finished.count() + spies.failed.count(), 0);
    }

    // A stop request belongs to the job it was made for: a job started
    // directly on the thread runs in full.
    void staleStopRequestDoesNotEndTheNextJob()
    {
        seed({"stale/a.txt"});
        sandbox.delayAll("ListObjects", 500);
        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startListFiles("stale"));
        QTest::qWait(100);
        QVERIFY(worker.stopFileWork());
        runToEnd(worker);
        // The stopped job reports no end at all.
        QCOMPARE(spies.ends(), 0);
        sandbox.clearFaults();

        // Starting the thread directly reruns the last job set up, listing "stale"; the stop
        // requested earlier must not end it.
        worker.start();
        runToEnd(worker);
        QCOMPARE(spies.failed.count(), 0);
        QCOMPARE(spies.finished.count(), 1);
        QCOMPARE(spies.finished.first().at(1).toString(), QStringLiteral("stale"));
        std::vector<OssFileWork::OssFileInfo> infos;
        worker.getAllFilesInfo(infos);
        QCOMPARE(namesOf(infos), QStringList{"stale/a.txt"});
    }

    void stopIdle()
    {
        OssFileWork worker;
        // Stopping with no job running still returns true.
        QVERIFY(worker.stopFileWork());
        // The request was not kept: the next job runs.
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(sandbox.configPath().toStdString());
        QVERIFY(worker.startListFiles("idle"));
        runToEnd(worker);
        QCOMPARE(spies.finished.count(), 1);
    }
};

// Runs the tests with a non-GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestOssFileWork)
#include "tst_OssFileWork.moc"
