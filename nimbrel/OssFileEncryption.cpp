/*
 * Encrypts a source file into a destination file on this object's own thread, using a
 * BlockRecordJob built on the thread with this file's log lines. The start, stop and success calls
 * forward to that job. run builds an EncryptionConverter that reads to the plain end of the source
 * file and returns a line to log on failure. It also hands the job three callbacks that become the
 * class's progress, finished and failed signals.
 */
#include "OssFileEncryption.h"

#include "BlockRecordJob_p.h"
#include "RecordEncryptor.h"

#include <QFile>
#include <QMetaObject>

namespace Nimbrel {

// The failed callback in run casts the job's Failure straight to OssErrorCode, so these four
// values must match; a renumbering on either side stops the build.
static_assert(int(OssFileEncryption::FileOperationError) == BlockRecordJob::RecordFailed
                  && int(OssFileEncryption::OpenSourceFileError) == BlockRecordJob::OpenSourceFailed
                  && int(OssFileEncryption::OpenDestFileError) == BlockRecordJob::OpenDestFailed
                  && int(OssFileEncryption::InvalidParameter) == BlockRecordJob::InvalidParameter,
              "the job's failures are cast to OssErrorCode");

namespace {

// Also the line of a close that reports a write error.
constexpr const char* kWriteFailed = "[ OssFileEncryption ] Run write file fail......";

// Aggregate initialization fills LogLines in declaration order, so entries must keep their
// positions; the last one reuses kWriteFailed.
const BlockRecordJob::LogLines kLogLines{
    "[ OssFileEncryption ] startEncryptionFile sourceFileName = ",
    "[ OssFileEncryption ] startEncryptionFile destFileName = ",
    "[ OssFileEncryption ] startEncryptionFile si running",
    "[ OssFileEncryption ] startEncryptionFile start run",
    "[ OssFileEncryption ] Run sourceFileName = ",
    "[ OssFileEncryption ] Run destFileName = ",
    "[ OssFileEncryption ] Run open sourceFile fail......",
    "[ OssFileEncryption ] Run open destFile fail......",
    "[ OssFileEncryption ] Run stopped......",
    "[ OssFileEncryption ] Run write file success......",
    kWriteFailed,
};

class EncryptionConverter : public BlockRecordJob::Converter
{
public:
    // The end of input is the plain end of the source file.
    bool atEnd(QFile& source) const override { return source.atEnd(); }

    const char* convert(QFile& source, RecordPass& pass) override
    {
        // Null after records were encrypted; otherwise the read failure line is returned for the
        // job to log.
        return encryptor.encryptRecords(source, pass) ? nullptr
                                                      : "[ OssFileEncryption ] Run read sourceFile fail......";
    }

    const char* writeFailureLine(int offset) const override
    {
        // Offsets below the record header length are header writes. Example: with a header of N
        // bytes, offset 0 logs the header line and offset N logs kWriteFailed.
        return offset < BlockRecord::kHeaderLength ? "[ OssFileEncryption ] Run write file header fail......"
                                                   : kWriteFailed;
    }

private:
    // Lives as long as the converter, which run creates for one file only.
    RecordEncryptor encryptor;
};

} // namespace

class OssFileEncryptionPrivate
{
public:
    explicit OssFileEncryptionPrivate(QThread& thread)
        : job(thread, kLogLines)
    {
    }

    BlockRecordJob job;
};

OssFileEncryption::OssFileEncryption()
    : QThread(nullptr)
    , d(std::make_unique<OssFileEncryptionPrivate>(*this))
{
    // Registers the enum under its qualified name so it can be carried by queued signal
    // connections across threads.
    qRegisterMetaType<OssErrorCode>(QMetaObject::normalizedType("OssFileEncryption::OssErrorCode"));
}

OssFileEncryption::~OssFileEncryption()
{
    // Stops the job and waits for run to end before the private data is freed; the text is handed
    // to the job for a destructor called from a directly connected slot of its own signal.
    d->job.stopAndAwaitEnd(
        "[ OssFileEncryption ] destroyed from a directly connected slot of its own signal: Qt aborts the process......");
}

bool OssFileEncryption::startEncryptionFile(const std::string& sourceFileName, const std::string& destFileName)
{
    return d->job.start(sourceFileName, destFileName);
}

bool OssFileEncryption::stopEncryptionFile()
{
    return d->job.stop();
}

bool OssFileEncryption::isSuccessful() const
{
    return d->job.isSuccessful();
}

void OssFileEncryption::run()
{
    // Created fresh on the job's thread for each run, so no encryptor state carries over between
    // files.
    EncryptionConverter converter;
    d->job.run(converter,
               {[this](const QString& source, const QString& dest, qint64 consumed, qint64 total) {
                    emit sigEncryptionProgress(source, dest, consumed, total);
                },
                [this](const QString& source, const QString& dest) { emit sigEncryptionFinished(source, dest); },
                [this](const QString& source, const QString& dest, BlockRecordJob::Failure failure) {
                    // Valid only because the static_assert at the top keeps the two enums in step.
                    emit sigEncryptionFailed(source, dest, static_cast<OssErrorCode>(failure));
                }});
}

} // namespace Nimbrel
