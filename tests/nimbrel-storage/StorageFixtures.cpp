/*
 * Provides the shared pieces of the storage worker tests: seeded content, spies on a worker's
 * signals, a wait for a job's single end, and a silent ping on PATH. spiesOf picks each worker
 * type's own three signals for WorkerSpies. runToEnd then counts finished plus failed on those
 * spies, so the spies must exist before the job starts.
 */
#include "StorageFixtures.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace StorageFixtures {

QByteArray randomBytes(int size, quint32 seedOffset)
{
    QByteArray data(size, Qt::Uninitialized);
    // The seed is size plus seedOffset, so randomBytes(1000000, 3) seeds the generator with
    // 1000003.
    QRandomGenerator generator(quint32(size) + seedOffset);
    for (char& byte : data)
        byte = static_cast<char>(generator.bounded(256));
    return data;
}

WorkerSpies spiesOf(Nimbrel::OssFileDownloader& worker)
{
    using Nimbrel::OssFileDownloader;
    return {worker, &OssFileDownloader::sigFileDownloadProgress, &OssFileDownloader::sigFileDownloadFinished,
            &OssFileDownloader::sigFileDownloadFailed};
}

WorkerSpies spiesOf(Nimbrel::OssFileUploader& worker)
{
    using Nimbrel::OssFileUploader;
    return {worker, &OssFileUploader::sigFileUploadProgress, &OssFileUploader::sigFileUploadFinished,
            &OssFileUploader::sigFileUploadFailed};
}

WorkerSpies spiesOf(Nimbrel::OssFileWork& worker)
{
    using Nimbrel::OssFileWork;
    return {worker, &OssFileWork::sigFileWorkProgress, &OssFileWork::sigFileWorkFinished,
            &OssFileWork::sigFileWorkFailed};
}

void runToEnd(QThread& worker, const WorkerSpies& spies)
{
    QTRY_COMPARE_WITH_TIMEOUT(spies.ends(), 1, 30000);
    QVERIFY(worker.wait(5000));
    // The 20 ms pause after the thread has ended lets a late second end signal reach the spies
    // before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(spies.ends(), 1);
}

bool putSilentPingFirstOnPath(const QString& binDir)
{
    QFile ping(binDir + "/ping");
    if (!QDir().mkpath(binDir) || !ping.open(QIODevice::WriteOnly) || ping.write("#!/bin/sh\nexit 1\n") < 0)
        return false;
    ping.close();
    ping.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The PATH change is process-wide and stays for the rest of the run.
    qputenv("PATH", (binDir + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
    return QStandardPaths::findExecutable("ping") == ping.fileName();
}

} // namespace StorageFixtures
