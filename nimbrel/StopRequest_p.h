#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class QThread;

namespace Nimbrel {

// How every worker starts, stops and ends a job on its thread. The job emits
// its signals through emitUnlessRequested(); no lock is held while a signal
// is delivered, so a receiver may call back into the worker from any thread
// and with any connection type. Once a stop has returned, no further signal
// of the job is emitted, and the job touches no file any more.
//
// A stop, the destructor and a start that waits for the end of the job
// before it deliver the calls queued for their thread while a signal of the
// job is out. A slot they deliver that starts the worker is refused, so none
// of them ever waits for a job it was not called for; a slot that deletes
// the worker is answered with WorkerDeleted, after which the caller touches
// nothing of the worker.
class StopRequest
{
public:
    enum Outcome {
        JobEnded, // no job runs (any more)
        JobStillRunning, // the caller did not wait, or may not start
        WorkerDeleted, // a slot delivered meanwhile deleted the worker
    };

    // Called by request(), on the stopping thread: cancels what the job waits
    // for (a storage request in flight).
    void setCancel(std::function<void()> cancelJob);

    // Caller's thread, before a start: JobEnded when no job runs, after
    // waiting for the end of one that has emitted its last signal; the stop
    // request of the job before is dropped then. JobStillRunning while a job
    // runs, from the job's own thread, and while a stop, the destructor or
    // another start of this worker waits.
    Outcome claimStart(QThread& jobThread);
    // Job's thread, at its first step: drops a request left from an earlier
    // job, but not one made since the last claimStart().
    void beginJob();

    // Asks a running job to end and returns once it has ended, or without
    // waiting for it (JobStillRunning) from the job's own thread (a directly
    // connected slot) and when a signal of the job has not come back in time
    // while nothing was delivered: its slot is then taken to be the caller of
    // this stop. Meanwhile the calls queued for this thread are delivered, so
    // a blocking-queued signal waiting for it can end.
    Outcome stop(QThread& jobThread);
    // For a destructor: the thread must have ended before the worker goes,
    // so a signal in flight is waited for however long it takes. From the
    // job's own thread that cannot be: Qt ends the process right after, so
    // ownThreadLine is logged and the log written out first.
    void stopAndAwaitEnd(QThread& jobThread, const char* ownThreadLine);

    void request();
    bool isRequested() const;

    template <typename Emit>
    void emitUnlessRequested(Emit emitSignal)
    {
        if (!enterSignal())
            return;
        emitSignal();
        leaveSignal();
    }

    // The job's last signal: nothing of the job follows it, so a start may
    // wait for the job's thread to return.
    template <typename Emit>
    void emitLastUnlessRequested(Emit emitSignal)
    {
        lastSignal.store(true);
        emitUnlessRequested(emitSignal);
    }

    // emitSignal(0) to emitSignal(count - 1), stopping at a request made in
    // between; the batch counts as one signal in flight.
    template <typename Emit>
    void emitEachUnlessRequested(int count, Emit emitSignal)
    {
        if (!enterSignal())
            return;
        for (int i = 0; i < count && !requested.load(); ++i)
            emitSignal(i);
        leaveSignal();
    }

private:
    void countInWaiting();
    Outcome awaitEnd(QThread& jobThread, bool patient);
    Outcome deliverWhileInSignal(QThread& jobThread, bool patient);
    bool enterSignal();
    void leaveSignal();

    // A job reports after every small record, so its side of the handshake is
    // two atomic stores and loads; the mutex serves the callers that wait.
    std::atomic<bool> requested{false};
    std::atomic<bool> inSignal{false};
    std::atomic<bool> lastSignal{false};
    // Stops, destructors and starts waiting for the job, on any thread.
    std::atomic<int> waiting{0};
    QMutex mutex;
    QWaitCondition signalLeft;
    bool resetSinceJob = false;
    std::function<void()> cancel;
};

} // namespace Nimbrel
