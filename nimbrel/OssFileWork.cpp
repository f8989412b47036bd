/*
 * Runs one of three jobs against an OSS bucket on this object's own thread: list the keys under a
 * folder, fetch the listing entry of one object, or delete a set of objects. Each start method
 * checks its argument and claims the StorageJob, then stores the argument and the work type and
 * starts the thread. run opens a client from the config file and dispatches on the stored type.
 * The listing jobs gather records on the job thread and swap them into filesInfo under a mutex,
 * and getAllFilesInfo copies that vector out. Each end result goes out through the job's
 * last-signal gate with the work type in the signal.
 */
#include "OssFileWork.h"

#include "QuilmLog.h"
#include "StorageJob_p.h"
#include "StorageSession_p.h"

#include <alibabacloud/oss/OssClient.h>

#include <QMetaObject>
#include <QMutex>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace Nimbrel {

using namespace AlibabaCloud::OSS;

// Texts for the three config failures, one pair each; the report lambda in run sends the message
// it receives.
static const ConfigFailureTexts configFailureTexts{
    {"[ OssFileWork ] run() config file name is empty......", "config file name is empty..."},
    {"[ OssFileWork ] run() config file AesDecode fail......", "config file AesDecode fail..."},
    {"[ OssFileWork ] run() ParseOssLoginInfo fail......", "config content is error..."},
};

class OssFileWorkPrivate
{
public:
    using OssFileInfo = OssFileWork::OssFileInfo;

    explicit OssFileWorkPrivate(OssFileWork& worker)
        : q(worker)
        , job(worker)
    {
    }

    bool startWork(OssFileWork::WorkType type);
    void listFiles(StorageSession& session);
    void listFileInfo(StorageSession& session);
    void removeFiles(StorageSession& session);
    // Job's thread: the list job's records become the ones the host reads,
    // before its last signal.
    void handOver(std::vector<OssFileInfo>& records);

    OssFileWork& q;
    // Set just before the thread starts, then read by run and by every signal; any value outside
    // the three types takes the invalid-type failure.
    int workType = OssFileWork::None;
    std::string configFileName;
    std::string rootDirName;
    std::string sourceFileName;
    std::vector<std::string> vectSourceFileNames;
    StorageJob job;
    // Guards filesInfo only; the other fields are written before a start and read on the job
    // thread.
    QMutex filesInfoMutex;
    // Replaced whole by each listing run, never appended to; a remove run leaves it as it was.
    std::vector<OssFileInfo> filesInfo;
};

OssFileWork::OssFileWork()
    : QThread(nullptr)
    , d(std::make_unique<OssFileWorkPrivate>(*this))
{
    StorageJob::registerCode<OssErrorCode>("OssFileWork::OssErrorCode");
}

OssFileWork::~OssFileWork()
{
    d->job.stopAndAwaitEnd(
        "[ OssFileWork ] destroyed from a directly connected slot of its own signal: Qt aborts the process......");
}

void OssFileWork::setConfigFileName(const std::string& configFileName)
{
    QLOG_ERROR() << "[ OssFileWork ] setConfigFileName configFileName = " << configFileName.c_str();
    if (!configFileName.empty())
        d->configFileName = configFileName;
}

bool OssFileWork::startListFiles(const std::string& rootDirName)
{
    QLOG_ERROR() << "[ OssFileWork ] startListFiles rootDirName = " << rootDirName.c_str();
    // An empty name is refused before the claim; either refusal returns false with no signal.
    if (rootDirName.empty() || d->job.claimStart() != StopRequest::JobEnded)
        return false;
    d->rootDirName = rootDirName;
    return d->startWork(ListFiles);
}

bool OssFileWork::startListFileInfo(const std::string& sourceFileName)
{
    QLOG_ERROR() << "[ OssFileWork ] startListFileInfo sourceFileName = " << sourceFileName.c_str();
    if (sourceFileName.empty() || d->job.claimStart() != StopRequest::JobEnded)
        return false;
    d->sourceFileName = sourceFileName;
    return d->startWork(ListFileInfo);
}

bool OssFileWork::startRemoveFiles(const std::vector<std::string>& vectSourceFileNames)
{
    QLOG_ERROR() << "[ OssFileWork ] startRemoveFiles vectSourceFileNames.size = "
                 << static_cast<qulonglong>(vectSourceFileNames.size());
    if (vectSourceFileNames.empty() || d->job.claimStart() != StopRequest::JobEnded)
        return false;
    d->vectSourceFileNames = vectSourceFileNames;
    return d->startWork(RemoveFiles);
}

bool OssFileWorkPrivate::startWork(OssFileWork::WorkType type)
{
    // Stored before the thread starts, so run sees the type of this start.
    workType = type;
    job.start();
    return true;
}

bool OssFileWork::stopFileWork()
{
    QLOG_ERROR() << "[ OssFileWork ] stopFileWork called";
    d->job.stop();
    // Always returns true, whether or not a job was running.
    return true;
}

bool OssFileWork::getAllFilesInfo(std::vector<OssFileInfo>& filesInfo)
{
    QMutexLocker locker(&d->filesInfoMutex);
    // Copies under the lock, so a caller never sees a half-swapped vector; before any listing the
    // copy is empty.
    filesInfo = d->filesInfo;
    return true;
}

void OssFileWorkPrivate::handOver(std::vector<OssFileInfo>& records)
{
    QMutexLocker locker(&filesInfoMutex);
    // After the swap, the caller's vector holds the previous records and drops them when the
    // listing method returns.
    filesInfo.swap(records);
}

void OssFileWork::run()
{
    d->job.beginJob();
    StorageSession session;
    // Config failures carry -1 for both index and count, like the other whole-job failures.
    const auto report = [this](StorageSession::ConfigResult failure, const std::string& message) {
        // An empty name is reported without a file.
        const QString file =
            failure == StorageSession::ConfigPathEmpty ? QString() : QString(d->configFileName.c_str());
        d->job.emitLastUnlessStopped([&] {
            emit sigFileWorkFailed(d->workType, file, -1, -1, QString::fromStdString(message), ConfigFileError);
        });
    };
    if (!d->job.openClient(session, d->configFileName, configFailureTexts, report))
        return;

    switch (d->workType) {
    case ListFiles: d->listFiles(session); break;
    case ListFileInfo: d->listFileInfo(session); break;
    case RemoveFiles: d->removeFiles(session); break;
    default:
        // No listing or removal was attempted, so filesInfo is left untouched.
        d->job.emitLastUnlessStopped([&] {
            emit sigFileWorkFailed(d->workType, QString(), -1, -1, QStringLiteral("oss work type is invalid..."),
                                   InvalidParameter);
        });
        break;
    }
}

static void logListFailure(const OssError& error)
{
    QLOG_ERROR() << "[ OssFileWork ] run() ListObjects fail:"
                 << ",code:" << error.Code().c_str() << ",message:" << error.Message().c_str()
                 << ",requestId:" << error.RequestId().c_str();
}

// The records gathered so far are handed over however the job ends, also
// when a page fails or a stop comes.
void OssFileWorkPrivate::listFiles(StorageSession& session)
{
    std::vector<OssFileInfo> records;
    const auto failed = [&](const QString& message) {
        handOver(records);
        job.emitLastUnlessStopped([&] {
            emit q.sigFileWorkFailed(OssFileWork::ListFiles, QString(rootDirName.c_str()), -1, -1, message,
                                     OssFileWork::OssServiceError);
        });
    };
    std::string marker;
    for (;;) {
        // A stop hands over what was gathered but sends no signal.
        if (job.isStopRequested()) {
            handOver(records);
            return;
        }
        ListObjectsRequest request(session.account().bucket);
        request.setDelimiter("/");
        // Example: rootDirName "photos" lists under "photos/"; with the "/" delimiter, deeper keys
        // come back grouped as common prefixes, which are not read here, so only direct children
        // become records.
        request.setPrefix(rootDirName + "/");
        // An empty marker starts from the first key.
        request.setMarker(marker);
        auto outcome = session.client()->ListObjects(request);
        if (!outcome.isSuccess()) {
            logListFailure(outcome.error());
            failed(QStringLiteral("list object failed..."));
            return;
        }
        const ListObjectsResult& page = outcome.result();
        // Keys come in byte order after the marker: a next marker that is
        // not beyond it would ask for the same pages again, without end.
        if (page.IsTruncated() && page.NextMarker() <= marker) {
            QLOG_ERROR() << "[ OssFileWork ] run() ListObjects fail: the next marker does not move the listing forward"
                         << ",marker:" << marker.c_str() << ",nextMarker:" << page.NextMarker().c_str();
            failed(QStringLiteral("list object failed: the next marker does not move forward..."));
            return;
        }
        for (const auto& summary : page.ObjectSummarys())
            records.push_back({summary.Key(), summary.LastModified(), summary.Size()});
        marker = page.NextMarker();
        if (!page.IsTruncated())
            break;
    }
    handOver(records);
    QLOG_ERROR() << "[ OssFileWork ] run() ListObjects success.";
    // The finished signal for a listing carries 0 for both index and count.
    job.emitLastUnlessStopped(
        [&] { emit q.sigFileWorkFinished(OssFileWork::ListFiles, QString(rootDirName.c_str()), 0, 0); });
}

// The object's own key sorts before every longer key with the same prefix,
// so the first entry of a one-entry page under that prefix is the object.
void OssFileWorkPrivate::listFileInfo(StorageSession& session)
{
    std::vector<OssFileInfo> records;
    ListObjectsRequest request(session.account().bucket);
    request.setPrefix(sourceFileName);
    request.setMaxKeys(1);
    auto outcome = session.client()->ListObjects(request);
    const QString name(sourceFileName.c_str());
    const auto failed = [&](const QString& message) {
        handOver(records);
        job.emitLastUnlessStopped([&] {
            emit q.sigFileWorkFailed(OssFileWork::ListFileInfo, name, -1, -1, message, OssFileWork::OssServiceError);
        });
    };
    if (!outcome.isSuccess()) {
        logListFailure(outcome.error());
        failed(QStringLiteral("list object failed..."));
        return;
    }
    const auto& summaries = outcome.result().ObjectSummarys();
    // Example: asking for "a/b" when only "a/bc" exists returns "a/bc" first; its key differs, so
    // the job fails as "object does not exist".
    if (summaries.empty() || summaries.front().Key() != sourceFileName) {
        QLOG_ERROR() << "[ OssFileWork ] run() ListObjects found no object" << sourceFileName.c_str();
        failed(QStringLiteral("object does not exist..."));
        return;
    }
    const auto& summary = summaries.front();
    records.push_back({summary.Key(), summary.LastModified(), summary.Size()});
    handOver(records);
    QLOG_ERROR() << "[ OssFileWork ] run() ListObjects success.";
    // Count 1 marks the single record handed over.
    job.emitLastUnlessStopped([&] { emit q.sigFileWorkFinished(OssFileWork::ListFileInfo, name, 0, 1); });
}

// Every name is deleted in turn and reported by its own finished or failed
// signal; the closing finished signal follows only when all were deleted.
void OssFileWorkPrivate::removeFiles(StorageSession& session)
{
    const qint64 count = static_cast<qint64>(vectSourceFileNames.size());
    bool allDeleted = true;
    // One request is reused; its key list is cleared each turn, so every call deletes exactly one
    // name.
    DeleteObjectsRequest request(session.account().bucket);
    for (qint64 index = 0; index < count; ++index) {
        // A stop ends the job with no further signal, not even the closing one.
        if (job.isStopRequested())
            return;
        const std::string& fileName = vectSourceFileNames[static_cast<size_t>(index)];
        request.clearKeyList();
        request.addKey(fileName);
        auto outcome = session.client()->DeleteObjects(request);
        const QString name(fileName.c_str());
        const bool deleted = outcome.isSuccess();
        allDeleted = allDeleted && deleted;
        // Without the closing signal, the last name's signal ends the job.
        const bool lastSignal = index == count - 1 && !allDeleted;
        const auto report = [&](auto emitSignal) {
            if (lastSignal)
                job.emitLastUnlessStopped(emitSignal);
            else
                job.emitUnlessStopped(emitSignal);
        };
        if (deleted) {
            // The index is 0-based, so the last name reports index count - 1.
            report([&] { emit q.sigFileWorkFinished(OssFileWork::RemoveFiles, name, index, count); });
            continue;
        }
        const OssError& error = outcome.error();
        QLOG_ERROR() << "[ OssFileWork ] run() DeleteObjects fail:"
                     << ",code:" << error.Code().c_str() << ",message:" << error.Message().c_str()
                     << ",requestId:" << error.RequestId().c_str();
        report([&] {
            emit q.sigFileWorkFailed(OssFileWork::RemoveFiles, name, index, count,
                                     QStringLiteral("delete object failed..."), OssFileWork::OssServiceError);
        });
    }
    // A failure has already sent the last signal through the final name, and a stop sends none.
    if (!allDeleted || job.isStopRequested())
        return;
    QLOG_ERROR() << "[ OssFileWork ] run() DeleteObjects success.";
    // The closing signal carries 0 for index and count, while the per-name signals carry the real
    // index and count.
    job.emitLastUnlessStopped(
        [&] { emit q.sigFileWorkFinished(OssFileWork::RemoveFiles, QString(rootDirName.c_str()), 0, 0); });
}

} // namespace Nimbrel
