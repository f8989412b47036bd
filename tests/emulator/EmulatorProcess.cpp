/*
 * Runs the storage emulator as a Python child process and drives it with one JSON line per request
 * over its stdin and stdout. start builds the arguments from Options, then reads the first output
 * line for the port that endpoint uses. Every control method goes through command, which writes
 * one compact JSON object and blocks in readLine for the one-line reply, so each call returns only
 * after its answer or a 30-second timeout. stop closes stdin and kills the process if it outlives
 * five seconds; the destructor calls it.
 */
#include "EmulatorProcess.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kCommandTimeoutMs = 30000;

} // namespace

EmulatorProcess::EmulatorProcess()
    : EmulatorProcess(Options())
{
}

EmulatorProcess::EmulatorProcess(const Options& options)
    : options_(options)
{
    // Only stdout is read; the emulator's stderr goes straight to this process's stderr, so its
    // messages cannot mix with replies.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

EmulatorProcess::~EmulatorProcess()
{
    stop();
}

bool EmulatorProcess::start()
{
    // The key pair travels as one argument, id and secret joined by a colon.
    QStringList arguments{QStringLiteral(OSS_EMULATOR_SCRIPT), QStringLiteral("--lifetime"),
                          QString::number(options_.lifetimeSeconds), QStringLiteral("--key"),
                          options_.accessKeyId + QLatin1Char(':') + options_.accessKeySecret};
    for (const QString& bucket : options_.buckets)
        arguments << QStringLiteral("--bucket") << bucket;
    // Both TLS options are passed only for a non-empty certificate; tlsKey goes as given.
    if (!options_.tlsCertificate.isEmpty())
        arguments << QStringLiteral("--tls-cert") << options_.tlsCertificate << QStringLiteral("--tls-key")
                  << options_.tlsKey;
    if (options_.verbose)
        arguments << QStringLiteral("--verbose");

    process_.start(QStringLiteral(OSS_EMULATOR_PYTHON), arguments);
    if (!process_.waitForStarted(kStartTimeoutMs)) {
        error_ = process_.errorString();
        return false;
    }
    QByteArray line;
    if (!readLine(line, kStartTimeoutMs)) {
        error_ = QStringLiteral("the emulator did not report its port");
        stop();
        return false;
    }
    // The first line must be a JSON object such as {"port": 40123}; anything else reads as port 0,
    // which counts as failure.
    port_ = static_cast<quint16>(QJsonDocument::fromJson(line).object().value(QStringLiteral("port")).toInt());
    if (port_ == 0) {
        error_ = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        stop();
        return false;
    }
    return true;
}

void EmulatorProcess::stop()
{
    // Not running means nothing to do, so calling stop twice, or after a failed start, returns at
    // once.
    if (process_.state() == QProcess::NotRunning)
        return;
    // Closing its control channel makes the emulator quit.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        // If the killed process still has not ended within five seconds, stop returns anyway.
        process_.waitForFinished(5000);
    }
}

bool EmulatorProcess::isRunning() const
{
    return process_.state() == QProcess::Running;
}

QString EmulatorProcess::endpoint() const
{
    const QString scheme = options_.tlsCertificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port_);
}

bool EmulatorProcess::readLine(QByteArray& line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process_.canReadLine()) {
        if (process_.state() != QProcess::Running || deadline.hasExpired())
            return false;
        // The wait is limited to the deadline's remaining time, at least 1 ms, so the loop ends by
        // the timeout even when no output comes.
        process_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    // Trimming drops the newline; any bytes after the line stay buffered for the next read.
    line = process_.readLine().trimmed();
    return true;
}

QJsonObject EmulatorProcess::command(const QJsonObject& command)
{
    if (!isRunning())
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("not running")}};
    process_.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    process_.waitForBytesWritten(kCommandTimeoutMs);
    QByteArray line;
    if (!readLine(line, kCommandTimeoutMs))
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no answer")}};
    // A reply that is not a JSON object gives an empty object, whose "ok" reads as false in the
    // wrappers below.
    return QJsonDocument::fromJson(line).object();
}

bool EmulatorProcess::addFault(const QJsonObject& fault)
{
    QJsonObject c = fault;
    // Any "cmd" key in the fault is replaced, since insert overwrites it.
    c.insert(QStringLiteral("cmd"), QStringLiteral("fault"));
    return command(c).value(QStringLiteral("ok")).toBool();
}

bool EmulatorProcess::clearFaults()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("clear-faults")}}).value(QStringLiteral("ok")).toBool();
}

QJsonArray EmulatorProcess::requestLog()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("log")}}).value(QStringLiteral("log")).toArray();
}

bool EmulatorProcess::clearLog()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("clear-log")}}).value(QStringLiteral("ok")).toBool();
}

bool EmulatorProcess::configure(const QJsonObject& settings)
{
    QJsonObject c = settings;
    c.insert(QStringLiteral("cmd"), QStringLiteral("config"));
    return command(c).value(QStringLiteral("ok")).toBool();
}

bool EmulatorProcess::createBucket(const QString& bucket)
{
    return command({{QStringLiteral("cmd"), QStringLiteral("bucket")}, {QStringLiteral("name"), bucket}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool EmulatorProcess::putObject(const QString& bucket, const QString& key, const QByteArray& data)
{
    // The data go Base64-encoded because a JSON string cannot carry arbitrary bytes; Latin-1
    // suffices since Base64 is ASCII.
    return command({{QStringLiteral("cmd"), QStringLiteral("put")},
                    {QStringLiteral("bucket"), bucket},
                    {QStringLiteral("key"), key},
                    {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}})
        .value(QStringLiteral("ok"))
        .toBool();
}

std::optional<QByteArray> EmulatorProcess::object(const QString& bucket, const QString& key)
{
    const QJsonValue data = command({{QStringLiteral("cmd"), QStringLiteral("get")},
                                     {QStringLiteral("bucket"), bucket},
                                     {QStringLiteral("key"), key}})
                                .value(QStringLiteral("data"));
    // No answer, an error reply or a missing object all leave "data" unset, so each gives nullopt.
    if (!data.isString())
        return std::nullopt;
    return QByteArray::fromBase64(data.toString().toLatin1());
}

QJsonArray EmulatorProcess::openUploads()
{
    return command({{QStringLiteral("cmd"), QStringLiteral("uploads")}}).value(QStringLiteral("uploads")).toArray();
}
