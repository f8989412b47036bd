/*
 * Forwards each start and stop step of a worker's storage job to its StopRequest on the worker's
 * thread. It registers cancelClient() as the stop's cancel action, so a stop also disables the
 * requests of the client the job opened. openClient() and detach() set and clear that client under
 * clientMutex.
 */
#include "StorageJob_p.h"

#include <alibabacloud/oss/OssClient.h>

#include <QThread>

namespace Nimbrel {

StorageJob::StorageJob(QThread& thread)
    : thread(thread)
{
    // request() runs this on the stopping thread.
    request.setCancel([this] { cancelClient(); });
}

StopRequest::Outcome StorageJob::claimStart()
{
    return request.claimStart(thread);
}

void StorageJob::start()
{
    thread.start(QThread::InheritPriority);
}

StopRequest::Outcome StorageJob::stop()
{
    return request.stop(thread);
}

void StorageJob::stopAndAwaitEnd(const char* ownThreadLine)
{
    request.stopAndAwaitEnd(thread, ownThreadLine);
}

void StorageJob::beginJob()
{
    request.beginJob();
}

bool StorageJob::isStopRequested() const
{
    return request.isRequested();
}

// The flag is set before the client is looked at, and openClient() stores the
// client before it reads the flag: whichever comes second cancels the client.
void StorageJob::cancelClient()
{
    QMutexLocker locker(&clientMutex);
    if (client)
        client->DisableRequest();
}

AlibabaCloud::OSS::OssClient* StorageJob::openClient(StorageSession& session, const std::string& configFileName,
                                                     const ConfigFailureTexts& texts,
                                                     const StorageSession::ConfigFailureReport& report)
{
    if (!session.readClientConfig(configFileName, texts, report))
        return nullptr;
    AlibabaCloud::OSS::OssClient* jobClient = session.makeClient(*this);
    QMutexLocker locker(&clientMutex);
    client = jobClient;
    // If a stop set the flag before the client was stored, cancelClient() found no client, so the
    // client is disabled here and null is returned.
    if (!request.isRequested())
        return client;
    client->DisableRequest();
    return nullptr;
}

void StorageJob::detach()
{
    QMutexLocker locker(&clientMutex);
    // The session's destructor calls this before it frees the client, so a later stop never
    // disables a freed client.
    client = nullptr;
}

} // namespace Nimbrel
