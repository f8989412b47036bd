// The storage workers' transfers of one large object against the loopback
// server, beside curl doing the same transfer in the same run: download,
// whole upload, and upload in parts of 102400 bytes. As a window does, a
// receiver on the main thread takes every progress signal, queued. Each row
// gives MB/s (10^6 bytes) and the CPU seconds per GiB of the whole client
// process (the worker's thread, the logger's writer thread, the main thread
// with the receiver); ratios to curl round by round.
#include "OssFileDownloader.h"
#include "OssFileUploader.h"
#include "QuilmLog.h"
#include "QuilmLogDest.h"
#include "TestConfig.h"

#include "TransferBench.h"

#include <alibabacloud/oss/OssClient.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>

#include <cstdio>
#include <functional>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace {

// Where a host would show the transfer's progress; it counts the signals.
class ProgressReceiver : public QObject
{
public:
    void take() { ++signals_; }
    qint64 signalCount() const { return signals_; }

private:
    qint64 signals_ = 0;
};

template <typename Worker, typename FinishedSignal, typename FailedSignal>
bool runWorker(Worker& worker, FinishedSignal finished, FailedSignal failed, const std::function<bool()>& start)
{
    QEventLoop loop;
    bool succeeded = false;
    QObject::connect(&worker, finished, &loop, [&] {
        succeeded = true;
        loop.quit();
    });
    QObject::connect(&worker, failed, &loop, [&] { loop.quit(); });
    if (!start())
        return false;
    loop.exec();
    worker.wait();
    return succeeded;
}

bool upload(Nimbrel::OssFileUploader& uploader, bool multipart, const QString& source, const std::string& key)
{
    uploader.SetMultipart(multipart);
    return runWorker(uploader, &Nimbrel::OssFileUploader::sigFileUploadFinished,
                     &Nimbrel::OssFileUploader::sigFileUploadFailed,
                     [&] { return uploader.startUploadFile(source.toStdString(), key); });
}

bool download(Nimbrel::OssFileDownloader& downloader, const std::string& key, const QString& target)
{
    return runWorker(downloader, &Nimbrel::OssFileDownloader::sigFileDownloadFinished,
                     &Nimbrel::OssFileDownloader::sigFileDownloadFailed,
                     [&] { return downloader.startDownloadFile(key, target.toStdString()); });
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The downloader reports each listing on Qt's debug output; the figures are what counts here.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    TransferBench bench(app);
    AlibabaCloud::OSS::InitializeSdk();
    if (!bench.setUp())
        return 1;
    const TransferFixture& fixture = bench.fixture();
    const std::string config =
        TestConfig::writeConfig(fixture.filePath("account.cfg"), fixture.endpoint(), TransferFixture::bucket(),
                                TransferFixture::accessId(), TransferFixture::accessSecret())
            .toStdString();
    if (config.empty())
        return 1;
    // The workers' lines go to a real file, as the server log would take them.
    logger.addDestination(QuilmLogging::DestinationFactory::MakeFileDestination(
        fixture.filePath("server.txt"), QuilmLogging::SizeBasedRotation, QuilmLogging::MaxSizeBytes(524288),
        QuilmLogging::MaxOldLogCount(10)));

    Nimbrel::OssFileUploader uploader;
    uploader.setConfigFileName(config);
    Nimbrel::OssFileDownloader downloader;
    downloader.setConfigFileName(config);
    ProgressReceiver downloads;
    ProgressReceiver uploads;
    QObject::connect(
        &downloader, &Nimbrel::OssFileDownloader::sigFileDownloadProgress, &downloads,
        [&downloads] { downloads.take(); }, Qt::QueuedConnection);
    QObject::connect(
        &uploader, &Nimbrel::OssFileUploader::sigFileUploadProgress, &uploads, [&uploads] { uploads.take(); },
        Qt::QueuedConnection);
    const QString source = fixture.sourcePath();
    TransferBench::Client client{
        "OssFileDownloader",
        "OssFileUploader",
        "OssFileUploader, multipart",
        [&](const std::string& key) { return upload(uploader, false, source, key); },
        [&](const std::string& key, const QString& target) { return download(downloader, key, target); },
        [&](const std::string& key) { return upload(uploader, true, source, key); }};
    // With a queued receiver, as a window receives progress.
    client.downloadGoal = 0.9;
    const int status = bench.run(client);
    if (status == 0) {
        const double gib = double(fixture.size()) * bench.rounds() / (1024.0 * 1024 * 1024);
        std::printf("The receiver took %.0f download progress signals per GiB, and %.0f of the uploads (whole and in "
                    "parts together).\n",
                    downloads.signalCount() / gib, uploads.signalCount() / (2 * gib));
    }
    AlibabaCloud::OSS::ShutdownSdk();
    return status;
}
