/*
 * Decrypts a source file into a destination file on this object's own thread, using a
 * BlockRecordJob built on the thread with this file's log lines. The start, stop and success calls
 * all forward to that job. run builds a DecryptionConverter that turns each RecordDecryptor
 * outcome into either nothing or a failure line to log. It also hands the job three callbacks that
 * become the class's progress, finished and failed signals.
 */
#include "OssFileDecryption.h"

#include "BlockRecordJob_p.h"
#include "RecordDecryptor.h"

#include <QFile>
#include <QMetaObject>

namespace Nimbrel {

// The failed callback in run casts the job's Failure straight to OssErrorCode, so these four
// values must match; a renumbering on either side stops the build instead of sending the wrong
// code.
static_assert(int(OssFileDecryption::FileOperationError) == BlockRecordJob::RecordFailed
                  && int(OssFileDecryption::OpenSourceFileError) == BlockRecordJob::OpenSourceFailed
                  && int(OssFileDecryption::OpenDestFileError) == BlockRecordJob::OpenDestFailed
                  && int(OssFileDecryption::InvalidParameter) == BlockRecordJob::InvalidParameter,
              "the job's failures are cast to OssErrorCode");

namespace {

// Also the line of a close that reports a write error.
constexpr const char* kWriteFailed = "[ OssFileDecryption ] run write to dest file failed";

// Aggregate initialization fills LogLines in declaration order, so entries must keep their
// positions; the last one reuses kWriteFailed.
const BlockRecordJob::LogLines kLogLines{
    "[ OssFileDecryption ] startDecryptionFile sourceFileName = ",
    "[ OssFileDecryption ] startDecryptionFile destFileName = ",
    "[ OssFileDecryption ] startDecryptionFile thread is running",
    "[ OssFileDecryption ] startDecryptionFile thread start run",
    "[ OssFileDecryption ] run sourceFileName = ",
    "[ OssFileDecryption ] run destFileName = ",
    "[ OssFileDecryption ] run open source file failed",
    "[ OssFileDecryption ] run open dest file failed",
    "[ OssFileDecryption ] run stopped",
    "[ OssFileDecryption ] run finished",
    kWriteFailed,
};

// atEnd asks the decryptor rather than the file, and convert returns null when records were read
// or the line to log on any failure.
class DecryptionConverter : public BlockRecordJob::Converter
{
public:
    bool atEnd(QFile& source) const override { return decryptor.atEnd(source); }

    const char* convert(QFile& source, RecordPass& pass) override
    {
        // Every outcome but RecordsRead is a failure; PadInvalid breaks to the shared return
        // below, which also catches any value outside the listed cases.
        switch (decryptor.decryptRecords(source, pass)) {
        case RecordDecryptor::RecordsRead: return nullptr;
        case RecordDecryptor::HeaderReadFailed: return "[ OssFileDecryption ] run read source file failed";
        case RecordDecryptor::HeaderInvalid: return "[ OssFileDecryption ] run read source file header failed";
        case RecordDecryptor::ContentReadFailed: return "[ OssFileDecryption ] run read source file content failed";
        case RecordDecryptor::DecodeFailed: return "[ OssFileDecryption ] run AesDecode source file failed";
        case RecordDecryptor::PadInvalid: break;
        }
        return "[ OssFileDecryption ] run source file pad count failed";
    }

    // The offset is ignored: every write failure logs the same line.
    const char* writeFailureLine(int) const override { return kWriteFailed; }

private:
    // Lives as long as the converter, which run creates for one file only.
    RecordDecryptor decryptor;
};

} // namespace

class OssFileDecryptionPrivate
{
public:
    explicit OssFileDecryptionPrivate(QThread& thread)
        : job(thread, kLogLines)
    {
    }

    BlockRecordJob job;
};

OssFileDecryption::OssFileDecryption()
    : QThread(nullptr)
    , d(std::make_unique<OssFileDecryptionPrivate>(*this))
{
    // Registers the enum under its qualified name so it can be carried by queued signal
    // connections across threads.
    qRegisterMetaType<OssErrorCode>(QMetaObject::normalizedType("OssFileDecryption::OssErrorCode"));
}

OssFileDecryption::~OssFileDecryption()
{
    // Stops the job and waits for run to end before the private data is freed; the text is handed
    // to the job for a destructor called from a directly connected slot of its own signal.
    d->job.stopAndAwaitEnd(
        "[ OssFileDecryption ] destroyed from a directly connected slot of its own signal: Qt aborts the process......");
}

bool OssFileDecryption::startDecryptionFile(const std::string& sourceFileName, const std::string& destFileName)
{
    return d->job.start(sourceFileName, destFileName);
}

bool OssFileDecryption::stopDecryptionFile()
{
    return d->job.stop();
}

bool OssFileDecryption::isSuccessful() const
{
    return d->job.isSuccessful();
}

void OssFileDecryption::run()
{
    // Created fresh on the job's thread for each run, so no decryptor state carries from one file
    // to the next.
    DecryptionConverter converter;
    d->job.run(converter,
               {[this](const QString& source, const QString& dest, qint64 consumed, qint64 total) {
                    emit sigDecryptionProgress(source, dest, consumed, total);
                },
                [this](const QString& source, const QString& dest) { emit sigDecryptionFinished(source, dest); },
                [this](const QString& source, const QString& dest, BlockRecordJob::Failure failure) {
                    // Valid only because the static_assert at the top keeps the two enums in step.
                    emit sigDecryptionFailed(source, dest, static_cast<OssErrorCode>(failure));
                }});
}

} // namespace Nimbrel
