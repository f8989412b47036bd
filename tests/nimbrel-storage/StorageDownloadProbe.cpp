// Runs one download of the library, as a host does, and prints how it ended:
// "finished", or "failed <code> <message>". For faults that must be preloaded
// into a process of their own.
//   storage-download-probe CONFIG REMOTE LOCAL
#include "OssFileDownloader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTextStream>

#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4)
        return 2;
    QTextStream out(stdout);
    Nimbrel::OssFileDownloader worker;
    pid_t jobThread = 0;
    QObject::connect(
        &worker, &QThread::started, &app, [&jobThread] { jobThread = gettid(); }, Qt::DirectConnection);
    QObject::connect(&worker, &Nimbrel::OssFileDownloader::sigFileDownloadFinished, &app, [&] {
        out << "finished\n";
        app.quit();
    });
    QObject::connect(
        &worker, &Nimbrel::OssFileDownloader::sigFileDownloadFailed, &app,
        [&](const QString&, const QString&, const QString& message, Nimbrel::OssFileDownloader::OssErrorCode status) {
            out << "failed " << status << ' ' << message << '\n';
            app.quit();
        });
    worker.setConfigFileName(arguments.at(1).toStdString());
    if (!worker.startDownloadFile(arguments.at(2).toStdString(), arguments.at(3).toStdString()))
        return 1;
    app.exec();
    worker.wait();
    // The job's thread frees its per-thread state (OpenSSL's) only as it
    // exits, after wait() has returned: the leak check at exit must not find
    // it half-way.
    const QString task = QStringLiteral("/proc/self/task/%1").arg(jobThread);
    const QDeadlineTimer deadline(5000);
    while (QFileInfo::exists(task) && !deadline.hasExpired())
        QThread::msleep(1);
    return 0;
}
