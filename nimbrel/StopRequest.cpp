#include "StopRequest_p.h"

#include "QuilmLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QThread>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace Nimbrel {

namespace {

// How long a signal in flight may stay out while the stop delivers nothing
// before the stop takes its slot to be the stop's caller. A direct slot or a
// blocking-queued one on a free thread returns far sooner; time spent in a
// slot the stop delivered itself does not count.
const qint64 kSignalPatienceMilliseconds = 100;
const unsigned long kPollMilliseconds = 5;

} // namespace

void StopRequest::setCancel(std::function<void()> cancelJob)
{
    cancel = std::move(cancelJob);
}

StopRequest::Outcome StopRequest::claimStart(QThread& jobThread)
{
    // From a slot that a waiting stop, destructor or start delivered, or
    // beside one on another thread: a job started now would be waited for
    // by a caller that did not ask for it, and not stopped.
    if (waiting.load() > 0)
        return JobStillRunning;
    if (jobThread.isRunning()) {
        // Waiting for the last signal, from its blocking-queued slot, would
        // wait for this caller: the patience refuses then.
        if (!lastSignal.load())
            return JobStillRunning;
        waiting.fetch_add(1);
        const Outcome outcome = awaitEnd(jobThread, true);
        if (outcome == WorkerDeleted)
            return WorkerDeleted;
        waiting.fetch_sub(1);
        if (outcome != JobEnded)
            return JobStillRunning;
    }
    // Under the mutex that a stop takes to count itself in: the request is
    // dropped before a stop begins, or the start is refused.
    QMutexLocker locker(&mutex);
    if (waiting.load() > 0)
        return JobStillRunning;
    requested.store(false);
    lastSignal.store(false);
    resetSinceJob = true;
    return JobEnded;
}

void StopRequest::beginJob()
{
    QMutexLocker locker(&mutex);
    if (!resetSinceJob)
        requested.store(false);
    resetSinceJob = false;
}

void StopRequest::request()
{
    requested.store(true);
    if (cancel)
        cancel();
}

bool StopRequest::isRequested() const
{
    return requested.load();
}

StopRequest::Outcome StopRequest::stop(QThread& jobThread)
{
    if (!jobThread.isRunning())
        return JobEnded;
    countInWaiting();
    request();
    const Outcome outcome = awaitEnd(jobThread, true);
    if (outcome != WorkerDeleted)
        waiting.fetch_sub(1);
    return outcome;
}

void StopRequest::stopAndAwaitEnd(QThread& jobThread, const char* ownThreadLine)
{
    if (QThread::currentThread() == &jobThread) {
        QLOG_ERROR() << ownThreadLine;
        // ~QThread aborts next, before the writer thread would get to it.
        QuilmLogging::Logger::destroyInstance();
        return;
    }
    if (!jobThread.isRunning())
        return;
    countInWaiting();
    request();
    awaitEnd(jobThread, false);
    waiting.fetch_sub(1);
}

void StopRequest::countInWaiting()
{
    QMutexLocker locker(&mutex);
    waiting.fetch_add(1);
}

StopRequest::Outcome StopRequest::awaitEnd(QThread& jobThread, bool patient)
{
    const Outcome outcome = deliverWhileInSignal(jobThread, patient);
    if (outcome != JobEnded)
        return outcome;
    // No signal can follow now (a stop was requested, or the last one came),
    // so the wait needs no delivery.
    jobThread.wait();
    return JobEnded;
}

// JobEnded here once no signal of the job is out.
StopRequest::Outcome StopRequest::deliverWhileInSignal(QThread& jobThread, bool patient)
{
    // From a directly connected slot: the job ends after that slot.
    if (QThread::currentThread() == &jobThread)
        return JobStillRunning;
    // A slot delivered here may delete the worker, and this object with it.
    const QPointer<QThread> worker(&jobThread);
    qint64 idleMilliseconds = 0;
    QElapsedTimer idle;
    QMutexLocker locker(&mutex);
    while (inSignal.load()) {
        locker.unlock();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (worker.isNull())
            return WorkerDeleted;
        locker.relock();
        if (!inSignal.load())
            break;
        if (patient && idleMilliseconds >= kSignalPatienceMilliseconds)
            return JobStillRunning;
        idle.start();
        signalLeft.wait(&mutex, kPollMilliseconds);
        idleMilliseconds += idle.elapsed();
    }
    return JobEnded;
}

// With the waiting callers' count and their reading of inSignal, both
// sequentially consistent: either the job sees the request, or the stop sees
// the signal in flight and waits for it; and either the job sees a caller
// waiting and wakes it, or that caller sees the signal back. A stop that
// returns without waiting has seen the signal in flight, so the job sees the
// request once the signal is back.
bool StopRequest::enterSignal()
{
    inSignal.store(true);
    if (!requested.load())
        return true;
    leaveSignal();
    return false;
}

void StopRequest::leaveSignal()
{
    inSignal.store(false);
    if (waiting.load() > 0) {
        QMutexLocker locker(&mutex);
        signalLeft.wakeAll();
    }
}

} // namespace Nimbrel
