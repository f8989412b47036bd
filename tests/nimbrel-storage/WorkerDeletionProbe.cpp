// A host that deletes a worker from a slot directly connected to the job's
// last signal. That slot runs on the job's own thread, which cannot end while
// the slot runs, so Qt aborts the process in the worker's destructor; the
// library's log must say why first.
//   worker-deletion-probe WORKER MONITOR-CONFIG LOG-FILE
// WORKER is a row name of WorkerList; the storage workers get a missing
// configuration file and the crypt workers a missing source, so each job
// fails at once, without a server; the monitor needs a "ping" that never
// answers first on PATH. Exit status 3: no abort came.
#include "QuilmLog.h"
#include "QuilmLogDest.h"
#include "WorkerList.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>

#include <functional>

using namespace Nimbrel;

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace {

template <typename Worker, typename Finished, typename Failed>
void deleteInLastSlot(Worker* worker, Finished finished, Failed failed)
{
    QObject::connect(
        worker, finished, worker, [worker] { delete worker; }, Qt::DirectConnection);
    QObject::connect(
        worker, failed, worker, [worker] { delete worker; }, Qt::DirectConnection);
}

std::function<bool()> setUp(WorkerList::Worker kind, const std::string& missing, const std::string& monitorConfig)
{
    const std::string out = missing + ".out";
    switch (kind) {
    case WorkerList::Downloader: {
        auto* worker = new OssFileDownloader;
        worker->setConfigFileName(missing);
        deleteInLastSlot(worker, &OssFileDownloader::sigFileDownloadFinished,
                         &OssFileDownloader::sigFileDownloadFailed);
        return [worker, out] { return worker->startDownloadFile("remote.bin", out); };
    }
    case WorkerList::Uploader: {
        auto* worker = new OssFileUploader;
        worker->setConfigFileName(missing);
        deleteInLastSlot(worker, &OssFileUploader::sigFileUploadFinished, &OssFileUploader::sigFileUploadFailed);
        // Any regular file passes the start's check; the job fails on the configuration.
        const std::string local = QCoreApplication::applicationFilePath().toStdString();
        return [worker, local] { return worker->startUploadFile(local, "remote.bin"); };
    }
    case WorkerList::DirectoryWorker: {
        auto* worker = new OssFileWork;
        worker->setConfigFileName(missing);
        deleteInLastSlot(worker, &OssFileWork::sigFileWorkFinished, &OssFileWork::sigFileWorkFailed);
        return [worker] { return worker->startListFiles("folder"); };
    }
    case WorkerList::ReachabilityMonitor: {
        auto* worker = new OssServerStatus;
        worker->setConfigFileName(monitorConfig, 100);
        QObject::connect(
            worker, &OssServerStatus::sigNetworkStatus, worker, [worker] { delete worker; }, Qt::DirectConnection);
        return [worker] { return worker->startDetect(); };
    }
    case WorkerList::Encryption: {
        auto* worker = new OssFileEncryption;
        deleteInLastSlot(worker, &OssFileEncryption::sigEncryptionFinished, &OssFileEncryption::sigEncryptionFailed);
        return [worker, missing, out] { return worker->startEncryptionFile(missing, out); };
    }
    case WorkerList::Decryption: {
        auto* worker = new OssFileDecryption;
        deleteInLastSlot(worker, &OssFileDecryption::sigDecryptionFinished, &OssFileDecryption::sigDecryptionFailed);
        return [worker, missing, out] { return worker->startDecryptionFile(missing, out); };
    }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    // The abort is the expected end; it leaves no core file behind.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4)
        return 2;
    logger.addDestination(QuilmLogging::DestinationFactory::MakeFileDestination(arguments[3]));
    std::function<bool()> start;
    for (const WorkerList::Entry& entry : WorkerList::kWorkers) {
        if (arguments[1] == QLatin1String(entry.name))
            start = setUp(entry.worker, (arguments[3] + ".missing").toStdString(), arguments[2].toStdString());
    }
    if (!start || !start())
        return 2;
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    return app.exec();
}
