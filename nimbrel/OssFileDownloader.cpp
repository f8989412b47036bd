/*
 * Downloads one Alibaba Cloud OSS object to a local file on this object's own thread and reports
 * progress, finish or failure by signals. startDownloadFile checks the names, claims the
 * StorageJob and stores them before starting the thread. run opens a client from the config file
 * and lists the remote name's prefix to learn the object's size. It then streams GetObject into a
 * LocalFileStream and accepts the result only when holdsObject confirms the written file. Progress
 * arrives through the static SDK callback, which forwards to onSigDownloadProgress, and every end
 * result goes through the job's emitLastUnlessStopped.
 */
#include "OssFileDownloader.h"

#include "LocalFileStream.h"
#include "QuilmLog.h"
#include "StorageJob_p.h"
#include "StorageSession_p.h"

#include <alibabacloud/oss/OssClient.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace Nimbrel {

using namespace AlibabaCloud::OSS;

// Texts for the three config failures, one pair each; the report lambda in run passes the message
// it receives on as a ConfigFileError.
static const ConfigFailureTexts configFailureTexts{
    {"[ OssFileDownloader ] Run configFileName is empty......", "Config file name empty"},
    {"[ OssFileDownloader ] Run AesDecode fail......", "Config file content error"},
    {"[ OssFileDownloader ] Run ParseOssLoginInfo fail......", "Config file content error"},
};

class OssFileDownloaderPrivate
{
public:
    explicit OssFileDownloaderPrivate(OssFileDownloader& worker)
        : q(worker)
        , job(worker)
    {
    }

    void fail(const std::string& message, OssFileDownloader::OssErrorCode status);

    OssFileDownloader& q;
    // Size of the first entry the prefix listing returned; used only as a floor for reported
    // progress totals, and reset to 0 at the start of each run.
    quint64 remoteFileSize = 0;
    std::string configFileName;
    std::string remoteFileName;
    std::string localFileName;
    // Built on the worker itself; starting, stopping, signal gating and client opening all go
    // through it.
    StorageJob job;
};

OssFileDownloader::OssFileDownloader()
    : QThread(nullptr)
    , d(std::make_unique<OssFileDownloaderPrivate>(*this))
{
    // Registers the enum under its qualified name so it can be carried by queued signal
    // connections across threads.
    StorageJob::registerCode<OssErrorCode>("OssFileDownloader::OssErrorCode");
}

OssFileDownloader::~OssFileDownloader()
{
    // Stops the job and waits for run to end before the private data is freed; the text is handed
    // to the job for a destructor called from a directly connected slot of its own signal.
    d->job.stopAndAwaitEnd(
        "[ OssFileDownloader ] destroyed from a directly connected slot of its own signal: Qt aborts the process......");
}

void OssFileDownloader::setConfigFileName(const std::string& configFileName)
{
    QLOG_ERROR() << "[ OssFileDownloader ] setConfigFileName configFileName = " << configFileName.c_str();
    // An empty name is ignored and the earlier name stays in place.
    if (!configFileName.empty())
        d->configFileName = configFileName;
}

bool OssFileDownloader::startDownloadFile(const std::string& remoteFileName, const std::string& localFileName)
{
    QLOG_INFO() << "[ OssFileDownloader ] start download localFileName = " << localFileName.c_str();
    QLOG_INFO() << "[ OssFileDownloader ] start download remoteFileName = " << remoteFileName.c_str();
    // Refusals here return false and emit no signal.
    if (localFileName.empty() || remoteFileName.empty()) {
        QLOG_ERROR() << "[ OssFileDownloader ] localFileName or remoteFileName is empty";
        return false;
    }
    // Only a JobEnded claim may start; any other outcome, including a job still running, refuses.
    if (d->job.claimStart() != StopRequest::JobEnded) {
        QLOG_ERROR() << "[ OssFileDownloader ] OssFileDownloader is running......";
        return false;
    }
    // Stored only after a successful claim, so a running job's names are never replaced under it.
    d->remoteFileName = remoteFileName;
    d->localFileName = localFileName;
    d->job.start();
    QLOG_INFO() << "[ OssFileDownloader ] thread start run";
    return true;
}

bool OssFileDownloader::stopDownloadFile()
{
    // Always returns true, whether or not a job was running.
    d->job.stop();
    return true;
}

void OssFileDownloader::DownloadProgressCallback(size_t increment, int64_t transfered, int64_t total, void* userData)
{
    // userData is the this pointer given with the callback in run; a null one is dropped.
    if (userData)
        static_cast<OssFileDownloader*>(userData)->onSigDownloadProgress(increment, transfered, total);
}

void OssFileDownloader::onSigDownloadProgress(size_t, int64_t transfered, int64_t total)
{
    // The listed size is the floor: the transfer reports 0 until it knows better.
    qint64 reportedTotal = total;
    // Example: the listing gave 1000 bytes and the transfer reports a total of 0, so 1000 is
    // reported; a total of 1200 is kept. A negative total casts to a huge unsigned value, so it is
    // passed on unchanged.
    if (static_cast<quint64>(total) < d->remoteFileSize)
        reportedTotal = static_cast<qint64>(d->remoteFileSize);
    // Progress is not a final signal, so it takes the plain gate.
    d->job.emitUnlessStopped([&] {
        emit sigFileDownloadProgress(QString::fromLatin1(d->remoteFileName.c_str()),
                                     QString::fromLatin1(d->localFileName.c_str()), transfered, reportedTotal);
    });
}

void OssFileDownloaderPrivate::fail(const std::string& message, OssFileDownloader::OssErrorCode status)
{
    // Sends the failure as the job's last signal, remote name first and local name second.
    job.emitLastUnlessStopped([&] {
        emit q.sigFileDownloadFailed(QString::fromLatin1(remoteFileName.c_str()),
                                     QString::fromLatin1(localFileName.c_str()), QString::fromLatin1(message.c_str()),
                                     status);
    });
}

// The size the listing gave the object itself; false when it listed no
// object of that name.
static bool listedSize(const ObjectSummaryList& summaries, const std::string& key, int64_t& size)
{
    // Matches the whole key, because a prefix listing can also hold longer keys that start with
    // the name.
    const auto listed =
        std::find_if(summaries.begin(), summaries.end(), [&](const ObjectSummary& s) { return s.Key() == key; });
    if (listed == summaries.end())
        return false;
    size = listed->Size();
    return true;
}

// A download is whole or it fails: the file is closed without error, and
// holds as many bytes as the listing gave the object and the answer
// announced, with or without a CRC-64 to check them by. The name must still
// lead to those bytes, or the job would report some other file as the object.
static bool holdsObject(LocalFileStream& localFile, const std::string& localFileName, bool listed, int64_t objectSize,
                        int64_t contentLength, std::string& message)
{
    // errno is read straight after the failed close, before any other call can change it.
    if (!localFile.close()) {
        message = "Closing the local file failed with error " + std::to_string(errno) + ".";
        return false;
    }
    const int64_t written = localFile.bytesWritten();
    if (!listed) {
        message = "The listing holds no object of this name, so the size of what was written cannot be checked.";
        return false;
    }
    // Example: 1000 bytes written against a listing of 1024 gives "Wrote 1000 bytes, but the
    // listing gives the object 1024 bytes."
    if (written != objectSize) {
        message = "Wrote " + std::to_string(written) + " bytes, but the listing gives the object "
                  + std::to_string(objectSize) + " bytes.";
        return false;
    }
    // A negative Content-Length counts as none announced, and the check is skipped.
    if (contentLength >= 0 && written != contentLength) {
        message = "Wrote " + std::to_string(written) + " bytes, but the answer's Content-Length is "
                  + std::to_string(contentLength) + ".";
        return false;
    }
    const QFileInfo file(QFile::decodeName(localFileName.c_str()));
    // Checks the file by its name on disk, not by the stream, so a name that now leads to
    // something other than a regular file of that size fails.
    if (file.isFile() && file.size() == objectSize)
        return true;
    message = "The local file holds " + std::to_string(file.size()) + " bytes, not the " + std::to_string(objectSize)
              + " bytes of the object.";
    return false;
}

void OssFileDownloader::run()
{
    d->job.beginJob();
    QLOG_INFO() << "[ OssFileDownloader ] start to download to local file"
                << QString::fromLatin1(d->localFileName.c_str());

    bool fetched = false;
    std::string fetchMessage;
    // The client goes before the job's last signal.
    {
        StorageSession session;
        const auto report = [this](StorageSession::ConfigResult, const std::string& message) {
            d->fail(message, ConfigFileError);
        };
        // A null client ends run at once; config failures have already gone out through report.
        OssClient* client = d->job.openClient(session, d->configFileName, configFailureTexts, report);
        if (!client)
            return;
        const std::string& bucket = session.account().bucket;

        // Reset so a failed or empty listing leaves no floor from an earlier download.
        d->remoteFileSize = 0;
        ListObjectsRequest listRequest(bucket);
        // A prefix listing, so the first summary may be a longer key; listedSize searches for the
        // exact key.
        listRequest.setPrefix(d->remoteFileName);
        auto listOutcome = client->ListObjects(listRequest);
        if (!listOutcome.isSuccess()) {
            const OssError& error = listOutcome.error();
            qDebug() << "ListObjects fail"
                     << ",code:" << error.Code().c_str() << ",message:" << error.Message().c_str()
                     << ",requestId:" << error.RequestId().c_str();
            QLOG_ERROR() << "ListObjects fail"
                         << ",code:" << error.Code().c_str() << ",message:" << error.Message().c_str()
                         << ",requestId:" << error.RequestId().c_str();
            // Ends run with the service's own error message.
            d->fail(error.Message(), OssServiceError);
            return;
        }
        const auto& summaries = listOutcome.result().ObjectSummarys();
        if (!summaries.empty())
            d->remoteFileSize = static_cast<quint64>(summaries.front().Size());
        int64_t objectSize = 0;
        const bool listed = listedSize(summaries, d->remoteFileName, objectSize);
        const OssError& none = listOutcome.error();
        qDebug() << "ListObjects success"
                 << ",code:" << none.Code().c_str() << ",message:" << none.Message().c_str()
                 << ",requestId:" << none.RequestId().c_str();

        GetObjectRequest getRequest(bucket, d->remoteFileName);
        std::shared_ptr<LocalFileStream> localFile;
        // The SDK obtains its write target from this factory; keeping the stream in localFile lets
        // holdsObject close and measure it after the call.
        getRequest.setResponseStreamFactory([&] {
            localFile = std::make_shared<LocalFileStream>(d->localFileName, LocalFileStream::WriteDestination,
                                                          d->job.stopRequest());
            return localFile;
        });
        getRequest.setTransferProgress({DownloadProgressCallback, this});
        auto getOutcome = client->GetObject(getRequest);
        // A successful GetObject alone is not enough: holdsObject must also confirm the bytes, or
        // the job fails.
        if (getOutcome.isSuccess())
            fetched = holdsObject(*localFile, d->localFileName, listed, objectSize,
                                  getOutcome.result().Metadata().ContentLength(), fetchMessage);
        else
            fetchMessage = getOutcome.error().Message();
    }

    if (fetched) {
        QLOG_INFO() << "[ OssFileDownloader ] Run GetObject success......";
        d->job.emitLastUnlessStopped([&] {
            emit sigFileDownloadFinished(QString(d->remoteFileName.c_str()), QString(d->localFileName.c_str()));
        });
    } else {
        QLOG_INFO() << "[ OssFileDownloader ] Run GetObject fail......";
        // A failed request and a failed check both end here as OssServiceError, each with its own
        // message.
        d->fail(fetchMessage, OssServiceError);
    }
}

} // namespace Nimbrel
