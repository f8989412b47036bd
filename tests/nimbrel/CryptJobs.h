#pragma once

#include "OssFileDecryption.h"
#include "OssFileEncryption.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

// Runs crypt jobs and gathers what they report.
namespace CryptJobs {

using ProgressList = QList<QPair<qint64, qint64>>;

// What one job reported, gathered on the worker thread.
struct JobOutcome
{
    ProgressList progress;
    int finished = 0;
    QList<int> failedCodes;
    QStringList names;
    bool successful = false;
};

// Called on the job's thread once a progress signal is in the outcome.
using ProgressHook = std::function<void(const JobOutcome& outcome)>;

// Connects directly, so the outcome is complete once the thread has ended.
void observe(Nimbrel::OssFileEncryption& worker, JobOutcome& outcome, const ProgressHook& afterProgress = {});
void observe(Nimbrel::OssFileDecryption& worker, JobOutcome& outcome, const ProgressHook& afterProgress = {});
bool start(Nimbrel::OssFileEncryption& worker, const QString& source, const QString& dest);
bool start(Nimbrel::OssFileDecryption& worker, const QString& source, const QString& dest);
bool stop(Nimbrel::OssFileEncryption& worker);
bool stop(Nimbrel::OssFileDecryption& worker);
// A name as the signals carry it: its UTF-8 bytes read one character each.
QString signalled(const QString& name);

template <typename Worker>
JobOutcome runJob(const QString& source, const QString& dest, const ProgressHook& afterProgress = {})
{
    Worker worker;
    JobOutcome outcome;
    observe(worker, outcome, afterProgress);
    if (!start(worker, source, dest))
        return outcome;
    worker.wait();
    outcome.successful = worker.isSuccessful();
    return outcome;
}

} // namespace CryptJobs
