/*
 * Uploads one local file to Alibaba Cloud OSS on this object's own thread, with either one
 * PutObject or a multipart upload chosen by SetMultipart. startUploadFile checks the names and
 * claims the StorageJob. It opens and stats the local file to record its size, then starts the
 * thread, and each refusal there is emitted as a failure signal. run picks the path; each path
 * opens a client from the config file and streams the file through LocalFileStream. Each path ends
 * with finish or fail, both through the job's last-signal gate. Progress arrives through a static
 * SDK callback that forwards to onSigUploadProgress.
 */
#include "OssFileUploader.h"

#include "LocalFileStream.h"
#include "QuilmLog.h"
#include "RegularFile.h"
#include "StorageJob_p.h"
#include "StorageSession_p.h"

#include <alibabacloud/oss/OssClient.h>

#include <QMetaObject>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace Nimbrel {

using namespace AlibabaCloud::OSS;

class OssFileUploaderPrivate
{
public:
    explicit OssFileUploaderPrivate(OssFileUploader& worker)
        : q(worker)
        , job(worker)
    {
    }

    // Null when the configuration cannot be read (reported) or a stop came first.
    OssClient* openClient(StorageSession& session, const char* step);
    // Sends the finished signal as the job's last; called only after a successful put or
    // completion.
    void finish();
    void fail(const std::string& message, OssFileUploader::OssErrorCode status);

    OssFileUploader& q;
    // Read once at the start of run, so a change after a start applies to the next upload.
    bool multipart = false;
    std::string configFileName;
    std::string localFileName;
    std::string remoteFileName;
    // Taken from fstat when the upload starts; the multipart path plans its parts from it and does
    // not measure the file again.
    int64_t localFileSize = 0;
    StorageJob job;
};

OssFileUploader::OssFileUploader()
    : QThread(nullptr)
    , d(std::make_unique<OssFileUploaderPrivate>(*this))
{
    // Registers the enum under its qualified name so it can be carried by queued signal
    // connections across threads.
    StorageJob::registerCode<OssErrorCode>("OssFileUploader::OssErrorCode");
}

OssFileUploader::~OssFileUploader()
{
    // Stops the job and waits for run to end before the private data is freed; the text is handed
    // to the job for a destructor called from a directly connected slot of its own signal.
    d->job.stopAndAwaitEnd(
        "[ OssFileUploader ] destroyed from a directly connected slot of its own signal: Qt aborts the process......");
}

void OssFileUploader::setConfigFileName(const std::string& configFileName)
{
    QLOG_ERROR() << "[ OssFileUploader ] setConfigFileName configFileName = " << configFileName.c_str();
    // An empty name is ignored and the earlier name stays in place.
    if (!configFileName.empty())
        d->configFileName = configFileName;
}

bool OssFileUploader::SetMultipart(bool multipart)
{
    QLOG_ERROR() << "[ OssFileUploader ] SetMultipart multipart = " << multipart;
    d->multipart = multipart;
    // Always returns true.
    return true;
}

bool OssFileUploader::startUploadFile(const std::string& localFileName, const std::string& remoteFileName)
{
    QLOG_INFO() << "[ OssFileUploader ] start upload localFileName = " << localFileName.c_str();
    QLOG_INFO() << "[ OssFileUploader ] start upload remoteFileName = " << remoteFileName.c_str();
    const QString local = QString::fromLatin1(localFileName.c_str());
    const QString remote = QString::fromLatin1(remoteFileName.c_str());
    if (localFileName.empty() || remoteFileName.empty()) {
        QLOG_ERROR() << "[ OssFileUploader ] localFileName or remoteFileName is empty";
        // Checked before the claim, so a refusal for empty names never touches a running job.
        emit sigFileUploadFailed(local, remote, QStringLiteral("invalid param"), InvalidParameter);
        return false;
    }
    const StopRequest::Outcome claim = d->job.claimStart();
    // A slot that the start delivered deleted the worker: nothing to report to.
    if (claim == StopRequest::WorkerDeleted)
        return false;
    // A running job keeps its own names; this start is refused as FileOperationError.
    if (claim == StopRequest::JobStillRunning) {
        QLOG_ERROR() << "[ OssFileUploader ] OssFileUploader is running......";
        emit sigFileUploadFailed(local, remote, QStringLiteral("thread is running"), FileOperationError);
        return false;
    }
    // Only a regular file has a size to upload: a folder's end position is no
    // byte count and would become a part plan of billions of parts; a device
    // has no end, and the open of a named pipe would wait for a writer.
    int openError = 0;
    int64_t size = 0;
    const int fd = RegularFile::openForReading(localFileName);
    struct stat status;
    // When the open fails, errno comes from the open; when fstat fails, it comes from fstat.
    // Either way the descriptor is closed below, because it serves only the check and the size.
    if (fd < 0 || fstat(fd, &status) != 0)
        openError = errno;
    else
        size = status.st_size;
    if (fd >= 0)
        ::close(fd);
    // Example: a missing file logs its errno number and emits "open local file failed" as
    // FileOperationError.
    if (openError != 0) {
        QLOG_ERROR() << "[ OssFileUploader ] open " << localFileName.c_str() << " failed, and error no = " << openError;
        emit sigFileUploadFailed(local, remote, QStringLiteral("open local file failed"), FileOperationError);
        return false;
    }

    // Stored only after every check has passed.
    d->localFileSize = size;
    d->remoteFileName = remoteFileName;
    d->localFileName = localFileName;
    d->job.start();
    QLOG_INFO() << "[ OssFileUploader ] thread start run";
    return true;
}

bool OssFileUploader::stopUploadFile()
{
    d->job.stop();
    return true;
}

void OssFileUploader::run()
{
    d->job.beginJob();
    if (d->multipart)
        UploadMultiPartFile();
    else
        UploadWholeFile();
}

void OssFileUploader::UploadProgressCallback(size_t increment, int64_t transfered, int64_t total, void* userData)
{
    // userData is the this pointer given with each request's progress setting; a null one is
    // dropped.
    if (userData)
        static_cast<OssFileUploader*>(userData)->onSigUploadProgress(increment, transfered, total);
}

void OssFileUploader::onSigUploadProgress(size_t, int64_t transfered, int64_t total)
{
    // The SDK's total is passed on unchanged; in multipart, every part request and the completion
    // report through this same path.
    d->job.emitUnlessStopped([&] {
        emit sigFileUploadProgress(QString::fromLatin1(d->localFileName.c_str()),
                                   QString::fromLatin1(d->remoteFileName.c_str()), transfered, total);
    });
}

void OssFileUploaderPrivate::finish()
{
    job.emitLastUnlessStopped([&] {
        emit q.sigFileUploadFinished(QString::fromLatin1(localFileName.c_str()),
                                     QString::fromLatin1(remoteFileName.c_str()));
    });
}

void OssFileUploaderPrivate::fail(const std::string& message, OssFileUploader::OssErrorCode status)
{
    job.emitLastUnlessStopped([&] {
        emit q.sigFileUploadFailed(QString::fromLatin1(localFileName.c_str()),
                                   QString::fromLatin1(remoteFileName.c_str()), QString::fromLatin1(message.c_str()),
                                   status);
    });
}

OssClient* OssFileUploaderPrivate::openClient(StorageSession& session, const char* step)
{
    // Example: step "UploadWholeFile" makes the empty-name log line "[ OssFileUploader ]
    // UploadWholeFile configFileName is empty......".
    const std::string prefix = std::string("[ OssFileUploader ] ") + step;
    const ConfigFailureTexts texts{
        {prefix + " configFileName is empty......", "Config file name empty"},
        {prefix + " AesDecode fail......", "Config file content error"},
        {prefix + " ParseOssLoginInfo fail......", "Config file content error"},
    };
    // Config failures end the job as ConfigFileError, through fail's last-signal gate.
    const auto report = [this](StorageSession::ConfigResult, const std::string& message) {
        fail(message, OssFileUploader::ConfigFileError);
    };
    return job.openClient(session, configFileName, texts, report);
}

namespace {

// The local file as the job reads it, opened as the start checked it: without
// blocking and only as a regular file, so a name swapped for a named pipe in
// the meantime fails the request instead of hanging the job.
std::shared_ptr<std::iostream> openLocalContent(const std::string& path, const StopRequest& stopRequest)
{
    return std::make_shared<LocalFileStream>(path, LocalFileStream::ReadSource, stopRequest);
}

} // namespace

bool OssFileUploader::UploadWholeFile()
{
    // The session lives for the whole method, so the client it returns stays usable until the
    // signal is sent.
    StorageSession session;
    OssClient* client = d->openClient(session, "UploadWholeFile");
    if (!client)
        return false;

    bool uploaded = false;
    std::string message;
    {
        // The stream and the request are scoped to this block, so they are released before the
        // final signal.
        std::shared_ptr<std::iostream> content = openLocalContent(d->localFileName, d->job.stopRequest());
        PutObjectRequest request(session.account().bucket, d->remoteFileName, content);
        request.setTransferProgress({UploadProgressCallback, this});
        auto outcome = client->PutObject(request);
        uploaded = outcome.isSuccess();
        if (!uploaded)
            message = outcome.error().Message();
    }
    if (!uploaded) {
        QLOG_ERROR() << "[ OssFileUploader ] UploadWholeFile PutObject fail......";
        d->fail(message, OssServiceError);
        return false;
    }
    QLOG_INFO() << "[ OssFileUploader ] UploadWholeFile PutObject success......";
    d->finish();
    return true;
}

bool OssFileUploader::UploadMultiPartFile()
{
    StorageSession session;
    OssClient* client = d->openClient(session, "UploadMultiPartFile");
    if (!client)
        return false;
    const std::string& bucket = session.account().bucket;

    // A refused initiation is not reported by itself: the parts then fail.
    InitiateMultipartUploadRequest initiateRequest(bucket, d->remoteFileName);
    // The upload id ties every part and the completion to this one upload.
    const std::string uploadId = client->InitiateMultipartUpload(initiateRequest).result().UploadId();

    const uint64_t size = static_cast<uint64_t>(d->localFileSize);
    // Rounds up. Example: with a partSize of 10 and a 25-byte file, 25/10 = 2, plus 1 for the
    // remainder, gives 3 parts; an empty file gives 0 parts and goes straight to completion.
    const int partCount = static_cast<int>(size / partSize + (size % partSize ? 1 : 0));
    PartList partList;
    for (int partNumber = 1; partNumber <= partCount; ++partNumber) {
        // A stop is checked before each part and ends the job with no signal.
        if (d->job.isStopRequested())
            return false;
        // Example continued: part 3 starts at 20, with length min(10, 25 - 20) = 5.
        const int64_t offset = partSize * (partNumber - 1);
        const int64_t length = std::min(partSize, d->localFileSize - offset);
        // Each part opens the file anew and seeks to the part's start, and setContentLength gives
        // the request the part's length.
        std::shared_ptr<std::iostream> content = openLocalContent(d->localFileName, d->job.stopRequest());
        content->seekg(offset, std::ios_base::beg);
        UploadPartRequest request(bucket, d->remoteFileName, content);
        request.setTransferProgress({UploadProgressCallback, this});
        request.setContentLength(length);
        request.setUploadId(uploadId);
        request.setPartNumber(partNumber);
        auto outcome = client->UploadPart(request);
        if (!outcome.isSuccess()) {
            QLOG_ERROR() << "[ OssFileUploader ] UploadMultiPartFile uploadPartRequest fail......";
            d->fail(outcome.error().Message(), OssServiceError);
            return false;
        }
        // With the part's CRC-64, the completion checks the object the service made.
        partList.push_back(Part(partNumber, outcome.result().ETag(), outcome.result().CRC64(), length));
    }

    CompleteMultipartUploadRequest completeRequest(bucket, d->remoteFileName);
    completeRequest.setTransferProgress({UploadProgressCallback, this});
    completeRequest.setUploadId(uploadId);
    // Parts are listed in ascending part number, the order the loop uploaded them.
    completeRequest.setPartList(partList);
    auto outcome = client->CompleteMultipartUpload(completeRequest);
    if (!outcome.isSuccess()) {
        QLOG_ERROR() << "[ OssFileUploader ] UploadMultiPartFile CompleteMultipartUpload fail......";
        d->fail(outcome.error().Message(), OssServiceError);
        return false;
    }
    QLOG_INFO() << "[ OssFileUploader ] UploadMultiPartFile CompleteMultipartUpload success......";
    d->finish();
    return true;
}

} // namespace Nimbrel
