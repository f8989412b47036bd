/*
 * Implements the CryptJobs helpers. observe connects a worker's progress, finished and failed
 * signals to lambdas that write into a JobOutcome owned by the caller, and start and stop forward
 * to the worker's calls with the names passed as UTF-8 std::string. The connections are direct, so
 * the lambdas run on the worker thread. The outcome must outlive the job and is read only after
 * wait. The worker is the connection context, so destroying it removes the connections.
 */
#include "CryptJobs.h"

using Nimbrel::OssFileDecryption;
using Nimbrel::OssFileEncryption;

namespace CryptJobs {

// The hook is captured by copy, so a temporary passed by the caller stays valid. The outcome is
// captured by reference.
void observe(OssFileEncryption& worker, JobOutcome& outcome, const ProgressHook& afterProgress)
{
    QObject::connect(
        &worker, &OssFileEncryption::sigEncryptionProgress, &worker,
        [&outcome, afterProgress](QString, QString, qint64 done, qint64 total) {
            // The report is appended before the hook runs, so the hook sees it as the last
            // element. For example, the first report makes progress.size() equal 1.
            outcome.progress.append({done, total});
            if (afterProgress)
                afterProgress(outcome);
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &OssFileEncryption::sigEncryptionFinished, &worker,
        [&outcome](QString source, QString dest) {
            ++outcome.finished;
            // Each finished or failed report overwrites the names, so the names kept are those of
            // the last report.
            outcome.names = QStringList{source, dest};
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &OssFileEncryption::sigEncryptionFailed, &worker,
        [&outcome](QString source, QString dest, OssFileEncryption::OssErrorCode status) {
            // Codes are appended, so a job that failed twice would show two entries, and
            // comparisons against a one-element list catch that.
            outcome.failedCodes.append(status);
            outcome.names = QStringList{source, dest};
        },
        Qt::DirectConnection);
}

void observe(OssFileDecryption& worker, JobOutcome& outcome, const ProgressHook& afterProgress)
{
    QObject::connect(
        &worker, &OssFileDecryption::sigDecryptionProgress, &worker,
        [&outcome, afterProgress](QString, QString, qint64 done, qint64 total) {
            outcome.progress.append({done, total});
            if (afterProgress)
                afterProgress(outcome);
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &OssFileDecryption::sigDecryptionFinished, &worker,
        [&outcome](QString source, QString dest) {
            ++outcome.finished;
            outcome.names = QStringList{source, dest};
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &OssFileDecryption::sigDecryptionFailed, &worker,
        [&outcome](QString source, QString dest, OssFileDecryption::OssErrorCode status) {
            outcome.failedCodes.append(status);
            outcome.names = QStringList{source, dest};
        },
        Qt::DirectConnection);
}

bool start(OssFileEncryption& worker, const QString& source, const QString& dest)
{
    return worker.startEncryptionFile(source.toStdString(), dest.toStdString());
}

bool start(OssFileDecryption& worker, const QString& source, const QString& dest)
{
    return worker.startDecryptionFile(source.toStdString(), dest.toStdString());
}

bool stop(OssFileEncryption& worker)
{
    return worker.stopEncryptionFile();
}

bool stop(OssFileDecryption& worker)
{
    return worker.stopDecryptionFile();
}

// Each UTF-8 byte becomes one character. For example, "é" (two bytes) becomes two characters,
// while ASCII names are unchanged.
QString signalled(const QString& name)
{
    return QString::fromLatin1(name.toUtf8());
}

} // namespace CryptJobs
