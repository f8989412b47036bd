#include "BlockRecordJob_p.h"

#include "OutputFile.h"
#include "PassWriter.h"
#include "QuilmLog.h"
#include "RecordPass.h"
#include "RegularFile.h"

#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

static QuilmLogging::Logger& logger = QuilmLogging::Logger::instance();

namespace Nimbrel {

namespace {

// Makes the job's writer known to its stops while the job runs.
class WriterInUse
{
public:
    WriterInUse(QMutex& mutex, PassWriter*& active, PassWriter& writer)
        : mutex(mutex)
        , active(active)
    {
        QMutexLocker locker(&mutex);
        active = &writer;
    }
    ~WriterInUse()
    {
        QMutexLocker locker(&mutex);
        active = nullptr;
    }
    WriterInUse(const WriterInUse&) = delete;
    WriterInUse& operator=(const WriterInUse&) = delete;

private:
    QMutex& mutex;
    PassWriter*& active;
};

QString latin1(const std::string& name)
{
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The files are opened by their names read as UTF-8.
QByteArray localName(const std::string& name)
{
    return QFile::encodeName(QString::fromUtf8(name.c_str()));
}

} // namespace

// What one run works on, from its open files to its last signal.
struct BlockRecordJob::Run
{
    Run(Converter& converter, const Emitters& emitters)
        : converter(converter)
        , emitters(emitters)
    {
    }

    void closeSource()
    {
        source.close();
        sourceFile.close();
    }

    Converter& converter;
    const Emitters& emitters;
    UniqueFd sourceFile;
    QFile source;
    OutputFile output;
    QFile dest;
    // Converted once: a progress signal follows every record.
    QString sourceName;
    QString destName;
    qint64 total = 0;
    qint64 consumed = 0;
};

BlockRecordJob::Converter::~Converter() = default;

BlockRecordJob::BlockRecordJob(QThread& thread, const LogLines& lines)
    : thread(thread)
    , lines(lines)
{
}

bool BlockRecordJob::start(const std::string& sourceFileName, const std::string& destFileName)
{
    successful = false;
    QLOG_INFO() << lines.startSourceName << sourceFileName.c_str();
    QLOG_INFO() << lines.startDestName << destFileName.c_str();
    if (sourceFileName.empty() || destFileName.empty())
        return false;
    const StopRequest::Outcome claim = stopRequest.claimStart(thread);
    // A slot that the start delivered deleted the worker, and this job.
    if (claim == StopRequest::WorkerDeleted)
        return false;
    if (claim == StopRequest::JobStillRunning) {
        QLOG_INFO() << lines.startWhileRunning;
        return false;
    }
    this->sourceFileName = sourceFileName;
    this->destFileName = destFileName;
    thread.start(QThread::InheritPriority);
    QLOG_INFO() << lines.started;
    return true;
}

bool BlockRecordJob::stop()
{
    if (!thread.isRunning())
        return true;
    const StopRequest::Outcome outcome = stopRequest.stop(thread);
    // A slot that the stop delivered deleted the worker, and this job.
    if (outcome == StopRequest::WorkerDeleted)
        return true;
    if (outcome == StopRequest::JobStillRunning)
        awaitWrites();
    successful = false;
    return true;
}

void BlockRecordJob::stopAndAwaitEnd(const char* ownThreadLine)
{
    stopRequest.stopAndAwaitEnd(thread, ownThreadLine);
    successful = false;
}

// A stop that returns before the job's thread has ended (from a slot of the
// job's signal) waits for the write in progress; the job starts no other.
void BlockRecordJob::awaitWrites()
{
    QMutexLocker locker(&writerMutex);
    if (activeWriter)
        activeWriter->awaitIdle();
}

bool BlockRecordJob::isSuccessful() const
{
    return successful;
}

void BlockRecordJob::run(Converter& converter, const Emitters& emitters)
{
    stopRequest.beginJob();
    successful = false;
    QLOG_INFO() << lines.runSourceName << sourceFileName.c_str();
    QLOG_INFO() << lines.runDestName << destFileName.c_str();
    if (sourceFileName.empty() || destFileName.empty()) {
        emitFailed(emitters, InvalidParameter);
        return;
    }
    Run job(converter, emitters);
    if (openFiles(job) && moveRecords(job))
        finish(job);
}

// Unbuffered: a write reports at once how far it got.
bool BlockRecordJob::openFiles(Run& job)
{
    struct stat sourceStatus;
    job.sourceFile = RegularFile::open(localName(sourceFileName).constData(), O_RDONLY, &sourceStatus);
    if (!job.sourceFile.isValid()
        || !job.source.open(job.sourceFile.get(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                            QFileDevice::DontCloseHandle)) {
        QLOG_INFO() << lines.openSourceFailed;
        emitFailed(job.emitters, OpenSourceFailed);
        return false;
    }
    if (!job.output.open(localName(destFileName), sourceStatus)
        || !job.dest.open(job.output.handle(), QIODevice::WriteOnly | QIODevice::Unbuffered,
                          QFileDevice::DontCloseHandle)) {
        job.closeSource();
        QLOG_INFO() << lines.openDestFailed;
        emitFailed(job.emitters, OpenDestFailed);
        return false;
    }
    job.sourceName = latin1(sourceFileName);
    job.destName = latin1(destFileName);
    job.total = job.source.size();
    return true;
}

// A pass of records is written while the next one is converted, and reported
// once written, while the next one is written. A stop is looked for three
// times, in this order: before the next pass is converted, which catches a
// stop made from the reports (the write begun before them is awaited, as that
// stop awaits it); once the pass before is written and before the next write
// begins, so that a stop made meanwhile sees no further write; and last before
// the final signal or a removal of the destination (finish, failRecord), which
// a stop that has returned leaves to its caller.
bool BlockRecordJob::moveRecords(Run& job)
{
    PassWriter writer(job.dest);
    const WriterInUse inUse(writerMutex, activeWriter, writer);
    RecordPass passes[2];
    const RecordPass* handedOver = nullptr;
    for (int slot = 0;; slot ^= 1) {
        if (stopRequest.isRequested()) {
            writer.await();
            endStopped(job);
            return false;
        }
        RecordPass* converted = nullptr;
        const char* failureLine = nullptr;
        if (!job.converter.atEnd(job.source)) {
            converted = &passes[slot];
            failureLine = job.converter.convert(job.source, *converted);
        }
        if (handedOver && !awaitWritten(job, writer, *handedOver))
            return false;
        if (stopRequest.isRequested()) {
            endStopped(job);
            return false;
        }
        if (converted)
            writer.write(converted->bytes.get(), converted->length);
        if (handedOver)
            reportRecords(job, *handedOver, handedOver->count);
        if (!converted)
            return true;
        handedOver = converted;
        if (failureLine) {
            if (awaitWritten(job, writer, *converted)) {
                reportRecords(job, *converted, converted->count);
                failRecord(job, failureLine);
            }
            return false;
        }
    }
}

// Waits for the write of `pass`. A short write fails the record it stopped
// in, once the records it took whole are reported; false then.
bool BlockRecordJob::awaitWritten(Run& job, PassWriter& writer, const RecordPass& pass)
{
    const qint64 written = writer.await();
    int whole = 0;
    qint64 wholeBytes = 0;
    while (whole < pass.count && wholeBytes + pass.outputLengths[whole] <= written)
        wholeBytes += pass.outputLengths[whole++];
    if (whole == pass.count)
        return true;
    reportRecords(job, pass, whole);
    failRecord(job, job.converter.writeFailureLine(static_cast<int>(written - wholeBytes)));
    return false;
}

void BlockRecordJob::reportRecords(Run& job, const RecordPass& pass, int count)
{
    stopRequest.emitEachUnlessRequested(count, [&](int i) {
        job.consumed += pass.consumed[i];
        job.emitters.progress(job.sourceName, job.destName, job.consumed, job.total);
    });
}

void BlockRecordJob::finish(Run& job)
{
    job.dest.close();
    if (!job.output.checkWrites()) {
        failRecord(job, lines.closeFailed);
        return;
    }
    job.closeSource();
    job.output.close();
    emitLast([&] {
        successful = true;
        QLOG_INFO() << lines.finished;
        job.emitters.finished(job.sourceName, job.destName);
    });
}

void BlockRecordJob::failRecord(Run& job, const char* logLine)
{
    job.closeSource();
    job.dest.close();
    // A stop that returned during the last report has left the destination
    // to its caller.
    if (!stopRequest.isRequested())
        job.output.discard();
    job.output.close();
    QLOG_INFO() << logLine;
    emitFailed(job.emitters, RecordFailed);
}

void BlockRecordJob::endStopped(Run& job)
{
    job.closeSource();
    job.dest.close();
    job.output.close();
    QLOG_INFO() << lines.stopped;
}

void BlockRecordJob::emitFailed(const Emitters& emitters, Failure failure)
{
    emitLast([&] { emitters.failed(latin1(sourceFileName), latin1(destFileName), failure); });
}

// The job's last signal, or the stopped line when a stop withholds it.
void BlockRecordJob::emitLast(const std::function<void()>& emitSignal)
{
    bool emitted = false;
    stopRequest.emitLastUnlessRequested([&] {
        emitted = true;
        emitSignal();
    });
    if (!emitted) {
        QLOG_INFO() << lines.stopped;
    }
}

} // namespace Nimbrel
