/*
 * Checks that the download, upload, directory and reachability-monitor workers write particular
 * log lines at particular levels. A functor destination added to the logger in initTestCase
 * appends every formatted line to a mutex-guarded list, and init empties that list before each
 * row. cases() builds the expected table, lines_data turns it into rows, and lines runs the named
 * job on the matching worker, often after arming a one-shot fault in the sandbox. It then polls
 * until some captured line starts with the level text and contains the message.
 * everyStorageWorkerLogs checks that each worker flagged as storage in WorkerList has at least one
 * row.
 */
#include "QuilmLog.h"
#include "QuilmLogDest.h"
#include "StorageSandbox.h"
#include "TestConfig.h"
#include "WorkerList.h"

#include <QMutex>
#include <QTest>

#include <algorithm>

using WorkerList::Worker;

// The log lines of the storage workers are read by people and tools; a few
// of each kind, captured through a functor destination of the library's logger.
static QMutex capturedMutex;
static QStringList capturedLines;

// The logger may call this from a thread other than the test's, so the list is only touched under
// the mutex. The level argument is unused because the formatted message already begins with the
// level text.
static void capture(const QString& message, QuilmLogging::Level)
{
    QMutexLocker locker(&capturedMutex);
    capturedLines << message;
}

// A line matches when it starts with the five-character level text ("INFO " or "ERROR") and
// contains the message anywhere after it. Because it only reports whether a match exists, a line
// logged twice still counts once.
static bool logged(const QString& levelText, const QString& message)
{
    QMutexLocker locker(&capturedMutex);
    // Iterating a const view keeps Qt's implicitly shared list from detaching while it is read.
    for (const QString& line : std::as_const(capturedLines)) {
        if (line.startsWith(levelText) && line.contains(message))
            return true;
    }
    return false;
}

// One logged line, and the job of a worker that logs it.
struct LineCase
{
    // The row name handed to QTest::newRow; the string literals in cases() live for the whole run.
    const char* tag;
    Worker worker;
    // Selects the branch that lines() takes. Several rows share one job, for example three rows
    // use "list", and each of those rows repeats the whole run.
    QString job;
    // Compared against the start of a captured line, so the level must be padded to five
    // characters.
    QString level;
    // Matched as a substring, so the trailing space and the double spaces around values are part
    // of what must appear.
    QString message;
};

class TestStorageLogLines : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by every row. It supplies the configuration path,
    // scratch files, stored objects and one-shot faults.
    StorageSandbox sandbox;

    // Built as a member function because the expected paths come from the sandbox. It is called
    // both by everyStorageWorkerLogs and by lines_data.
    QList<LineCase> cases() const
    {
        // Never created, so the upload open fails with errno 2 (ENOENT). The folder row that opens
        // "." gets 21 (EISDIR).
        const QString missing = sandbox.filePath("no-such-file.bin");
        const QString local = sandbox.filePath("local.bin");
        // The worker takes the bytes of its names as Latin-1 for this line.
        const QString latin1Local = QString::fromLatin1(local.toUtf8());
        // The "upload mode" row reuses the job of the row before it, so a single multipart run
        // must log both its mode line and its decode failure.
        return {
            {"download start", WorkerList::Downloader, "download", "INFO ",
             "[ OssFileDownloader ] start to download to local file \"" + latin1Local + "\" "},
            {"download without configuration", WorkerList::Downloader, "download-unconfigured", "ERROR",
             "[ OssFileDownloader ] Run configFileName is empty...... "},
            {"download listing refused", WorkerList::Downloader, "download-list-refused", "ERROR",
             "ListObjects fail ,code: InternalError ,message: Listing is down. ,requestId: "},
            // The failed fetch is the one storage failure written at Info.
            {"download fetch failure at info", WorkerList::Downloader, "download-absent", "INFO ",
             "[ OssFileDownloader ] Run GetObject fail...... "},
            {"download fetch success", WorkerList::Downloader, "download", "INFO ",
             "[ OssFileDownloader ] Run GetObject success...... "},
            {"download empty name", WorkerList::Downloader, "download-empty", "ERROR",
             "[ OssFileDownloader ] localFileName or remoteFileName is empty "},
            {"upload open failure", WorkerList::Uploader, "upload-missing", "ERROR",
             "[ OssFileUploader ] open  " + missing + "  failed, and error no =  2 "},
            {"upload folder", WorkerList::Uploader, "upload-folder", "ERROR",
             "[ OssFileUploader ] open  " + sandbox.filePath(".") + "  failed, and error no =  21 "},
            {"upload whole success", WorkerList::Uploader, "upload-whole", "INFO ",
             "[ OssFileUploader ] UploadWholeFile PutObject success...... "},
            {"upload whole refused", WorkerList::Uploader, "upload-whole-refused", "ERROR",
             "[ OssFileUploader ] UploadWholeFile PutObject fail...... "},
            {"upload in parts undecodable", WorkerList::Uploader, "upload-parts-undecodable", "ERROR",
             "[ OssFileUploader ] UploadMultiPartFile AesDecode fail...... "},
            {"upload mode", WorkerList::Uploader, "upload-parts-undecodable", "ERROR",
             "[ OssFileUploader ] SetMultipart multipart =  true "},
            {"listing refused", WorkerList::DirectoryWorker, "list-refused", "ERROR",
             "[ OssFileWork ] run() ListObjects fail: ,code: InternalError ,message: Listing is down. ,requestId: "},
            {"listing success at error level", WorkerList::DirectoryWorker, "list", "ERROR",
             "[ OssFileWork ] run() ListObjects success. "},
            {"listing start at error level", WorkerList::DirectoryWorker, "list", "ERROR",
             "[ OssFileWork ] startListFiles rootDirName =  logged "},
            {"directory stop at error level", WorkerList::DirectoryWorker, "list", "ERROR",
             "[ OssFileWork ] stopFileWork called "},
            {"removal start at error level", WorkerList::DirectoryWorker, "remove", "ERROR",
             "[ OssFileWork ] startRemoveFiles vectSourceFileNames.size =  1 "},
            {"removal success at error level", WorkerList::DirectoryWorker, "remove", "ERROR",
             "[ OssFileWork ] run() DeleteObjects success. "},
            {"monitor start note", WorkerList::ReachabilityMonitor, "monitor-unconfigured", "INFO ",
             "[ OssServerStatus ] startDetect called. "},
            {"monitor without configuration", WorkerList::ReachabilityMonitor, "monitor-unconfigured", "ERROR",
             "[ OssServerStatus ] configFileName or timeoutMilliseconds is invalid "},
        };
    }

private slots:
    // The sandbox must be running before any row uses its paths or objects. The capture
    // destination is added once and stays for the whole process.
    void initTestCase()
    {
        QVERIFY(sandbox.start());
        QuilmLogging::Logger::instance().addDestination(
            QuilmLogging::DestinationFactory::MakeFunctorDestination(&capture));
    }
    // Runs before every row. It drops faults that were armed but not consumed and clears earlier
    // lines, so a match can only come from this row's run.
    void init()
    {
        sandbox.clearFaults();
        QMutexLocker locker(&capturedMutex);
        capturedLines.clear();
    }

    // The crypt workers' lines are held by nimbrel_tst_CryptWorkerLog.
    void everyStorageWorkerLogs()
    {
        // Entries whose storage flag is false (the two crypt workers) are skipped. A missing
        // worker fails with that entry's name.
        const QList<LineCase> all = cases();
        for (const WorkerList::Entry& entry : WorkerList::kWorkers) {
            if (entry.storage)
                QVERIFY2(std::any_of(all.begin(), all.end(),
                                     [&](const LineCase& line) { return line.worker == entry.worker; }),
                         entry.name);
        }
    }

    void lines_data()
    {
        // A Worker column works only because WorkerList.h declares the enum as a metatype.
        QTest::addColumn<Worker>("worker");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        for (const LineCase& line : cases())
            QTest::newRow(line.tag) << line.worker << line.job << line.level << line.message;
    }
    void lines()
    {
        QFETCH(Worker, worker);
        QFETCH(QString, job);
        QFETCH(QString, level);
        QFETCH(QString, message);
        const std::string config = sandbox.configPath().toStdString();
        const std::string local = sandbox.filePath("local.bin").toStdString();
        // Rewritten for every row, so the upload jobs always find a readable local file and the
        // download jobs have a file to overwrite.
        QVERIFY(TestConfig::writeFile(QString::fromStdString(local), "data"));
        // This object lets the download fetch succeed, gives the listing something under the
        // "logged" prefix, and gives the removal something to delete.
        QVERIFY(sandbox.putObject("logged.bin", "content"));

        switch (worker) {
        case WorkerList::Downloader: {
            Nimbrel::OssFileDownloader worker;
            // Leaving the configuration unset is what produces the "configFileName is empty" line.
            if (job != "download-unconfigured")
                worker.setConfigFileName(config);
            // The fault fails the next ListObjects call with status 500. The expected line shows
            // the downloader's listing call reporting it.
            if (job == "download-list-refused")
                sandbox.failNext("ListObjects", 500, "InternalError", "Listing is down.");
            // An empty remote name is refused at start. The wait below still returns at once,
            // because QThread::wait is true for a thread that never started.
            if (job == "download-empty")
                QVERIFY(!worker.startDownloadFile("", local));
            else if (job == "download-absent")
                QVERIFY(worker.startDownloadFile("absent.bin", local));
            else
                QVERIFY(worker.startDownloadFile("logged.bin", local));
            // The 20 s bound turns a hung job into a failure instead of a stuck test.
            QVERIFY(worker.wait(20000));
            break;
        }
        case WorkerList::Uploader: {
            Nimbrel::OssFileUploader worker;
            // Both jobs are refused by startUploadFile itself, with the open errno in the logged
            // line.
            if (job == "upload-missing" || job == "upload-folder") {
                worker.setConfigFileName(config);
                const QString name = job == "upload-missing" ? "no-such-file.bin" : ".";
                QVERIFY(!worker.startUploadFile(sandbox.filePath(name).toStdString(), "x.bin"));
            } else if (job.startsWith("upload-whole")) {
                worker.setConfigFileName(config);
                if (job == "upload-whole-refused")
                    sandbox.failNext("PutObject", 500, "InternalError", "Storing is down.");
                QVERIFY(worker.startUploadFile(local, "x.bin"));
            } else {
                // The multipart route decodes the configuration, so an undecodable file yields the
                // "AesDecode fail" line. The mode line is logged by SetMultipart beforehand.
                const QString undecodable = sandbox.filePath("undecodable.cfg");
                QVERIFY(!TestConfig::writeUndecodable(undecodable).isEmpty());
                worker.setConfigFileName(undecodable.toStdString());
                worker.SetMultipart(true);
                QVERIFY(worker.startUploadFile(local, "x.bin"));
            }
            QVERIFY(worker.wait(20000));
            break;
        }
        case WorkerList::DirectoryWorker: {
            Nimbrel::OssFileWork worker;
            worker.setConfigFileName(config);
            if (job == "list-refused")
                sandbox.failNext("ListObjects", 500, "InternalError", "Listing is down.");
            // Listing uses the prefix "logged", which the start row expects as rootDirName.
            if (job == "remove")
                QVERIFY(worker.startRemoveFiles({"logged.bin"}));
            else
                QVERIFY(worker.startListFiles("logged"));
            QVERIFY(worker.wait(20000));
            // Called after the thread has ended, only so that the "stopFileWork called" line is
            // written.
            worker.stopFileWork();
            break;
        }
        case WorkerList::ReachabilityMonitor: {
            // The monitor is never configured, so startDetect refuses. That single call is
            // expected to write both the INFO start note and the ERROR line about invalid
            // configuration.
            Nimbrel::OssServerStatus monitor;
            QVERIFY(!monitor.startDetect());
            break;
        }
        // cases() never yields the crypt workers; they are listed so that the switch covers every
        // Worker.
        case WorkerList::Encryption:
        case WorkerList::Decryption: QFAIL("no storage worker");
        }
        // Polls with QTRY's default timeout, because the logger may deliver the line after the job
        // has ended. On failure the expected message is printed.
        QTRY_VERIFY2(logged(level, message), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestStorageLogLines)
#include "tst_StorageLogLines.moc"
