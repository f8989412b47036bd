// Transport and integrity failures, injected by the emulator per request, and
// cancellation from another thread: each ends in a failed outcome with a clear
// code, never in a success, a hang or a crash.
#include "OssTestSupport.h"

#include "Crc64.h"
#include "RawHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

using namespace AlibabaCloud::OSS;
using OssTest::kBucket;

// The emulator is started once in initTestCase() and shared by every slot; init() clears its
// faults and log and rebuilds client_ before each slot, so faults and settings from one case
// cannot leak into the next.
class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void refusedConnection();
    void unresolvableName();
    void downloadFaults_data();
    void downloadFaults();
    void uploadFaults_data();
    void uploadFaults();
    void damagedDownloadStaysShort_data();
    void damagedDownloadStaysShort();
    void stallEndsAtTheLimit_data();
    void stallEndsAtTheLimit();
    void slowTransferOutlastsTheLimit();
    void malformedSuccessBodies_data();
    void malformedSuccessBodies();
    void missingPartETag();
    void connectionsAreReused();
    void strayBytesEndTheConnection_data();
    void strayBytesEndTheConnection();
    void answersKeptInMemoryAreBounded_data();
    void answersKeptInMemoryAreBounded();
    void completionCrcIsTheParts_data();
    void completionCrcIsTheParts();
    void crcCheckCanBeSwitchedOff();
    void tlsPeerIsVerified();
    void answersTheRequestDidNotAskFor_data();
    void answersTheRequestDidNotAskFor();
    void localProtocolsAreRefused_data();
    void localProtocolsAreRefused();

    void cancelRunningDownload();
    void cancelRunningUpload();

private:
    // Emulator process shared by all slots; faults added to it steer how it answers matching
    // requests.
    EmulatorProcess emulator_;
    // Client with shortTimeouts() against the emulator, replaced before every slot.
    std::unique_ptr<OssClient> client_;
    // The 300000-byte object stored as object.bin, compared against each successful download.
    QByteArray object_;
};

namespace {

// One-second connect and request limits, so injected stalls end quickly and elapsed-time checks
// stay well inside the test's bounds.
ClientConfiguration shortTimeouts()
{
    ClientConfiguration configuration;
    configuration.requestTimeoutMs = 1000;
    configuration.connectTimeoutMs = 1000;
    return configuration;
}

// A loopback port nobody listens on: bound, then closed again.
quint16 closedPort()
{
    // The zero-initialised address has port 0, so bind lets the kernel pick a free loopback port;
    // getsockname reads it back and closing the socket leaves nothing listening, so a later
    // connect is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Returns the CRC as decimal text, the form used in the x-oss-hash-crc64ecma header;
// completionCrcIsTheParts() turns it back into a number with toULongLong.
QByteArray crc64Of(const QByteArray& data)
{
    Crc64 crc;
    crc.update(data.constData(), static_cast<size_t>(data.size()));
    return QByteArray::number(static_cast<qulonglong>(crc.value()));
}

// A 200 answer whose body travels in chunks of 65536 bytes, the last-chunk
// line and then `trailers` (each line with its CRLF, the blank line included).
QByteArray chunkedAnswer(const QByteArray& body, const QByteArray& trailers)
{
    // The CRC header covers the whole body, so a client that took only part of it would see a
    // mismatch.
    QByteArray bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
                       "x-oss-hash-crc64ecma: "
                       + crc64Of(body) + "\r\n\r\n";
    // Chunk sizes are written in hex: a 200000-byte body becomes three chunks of 10000 (65536) and
    // a last one of d40 (3392) bytes.
    for (qsizetype at = 0; at < body.size(); at += 65536) {
        const QByteArray chunk = body.mid(at, 65536);
        bytes += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    // The last-chunk line "0" is followed directly by the caller's trailers, which must end with
    // the blank line themselves.
    return bytes + "0\r\n" + trailers;
}

} // namespace

// The SDK is initialised once before any client is made; a failed emulator start aborts the whole
// run with its error text.
void TestTransport::initTestCase()
{
    InitializeSdk();
    QVERIFY2(emulator_.start(), qPrintable(emulator_.errorString()));
    object_ = OssTest::pattern(300000, 11);
    QVERIFY(emulator_.putObject("examplebucket", "object.bin", object_));
}

// Every slot starts with no faults, an empty request log and a new client, so log filtering and
// fault matching see only this slot's requests.
void TestTransport::init()
{
    QVERIFY(emulator_.clearFaults());
    QVERIFY(emulator_.clearLog());
    client_ = OssTest::client(emulator_, shortTimeouts());
}

// Nothing listens on closedPort(), so the connection is refused before any answer arrives.
void TestTransport::refusedConnection()
{
    OssClient client(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()).toStdString(), "id", "secret",
                     shortTimeouts());
    const auto outcome = client.GetObject(kBucket, "object.bin");
    QVERIFY(!outcome.isSuccess());
    QCOMPARE(outcome.error().Code(), std::string("ClientError:200007"));
    // find returning 0 means the message starts with "Couldn't connect", not merely contains it.
    QVERIFY2(outcome.error().Message().find("Couldn't connect") == 0, outcome.error().Message().c_str());
    // No server answered, so there is no request id to report.
    QVERIFY(outcome.error().RequestId().empty());
}

// The name fails before any server is reached, so this checks the resolve error path separately
// from a refused connection.
void TestTransport::unresolvableName()
{
    // A 64-character label is no valid DNS name: the resolver fails locally,
    // without sending a query, and .invalid could never resolve anyway.
    const std::string host = std::string(64, 'a') + ".invalid";
    OssClient client(host, "id", "secret", shortTimeouts());
    const auto outcome = client.ListObjects(kBucket);
    QVERIFY(!outcome.isSuccess());
    QCOMPARE(outcome.error().Code(), std::string("ClientError:200006"));
    QVERIFY2(outcome.error().Message().find("resolve") != std::string::npos, outcome.error().Message().c_str());
}

// Each row is a fault description for the emulator; downloadFaults() adds the key so the fault
// hits only GETs of object.bin, and the expected code is the one the outcome must carry.
void TestTransport::downloadFaults_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("code");

    QTest::newRow("reset mid-body") << QJsonObject{{"reset_after", 100000}} << "ClientError:200056";
    QTest::newRow("closed mid-body") << QJsonObject{{"short_body", 100000}} << "ClientError:200018";
    QTest::newRow("closed before any answer") << QJsonObject{{"close", true}} << "ClientError:200052";
    QTest::newRow("stalled body") << QJsonObject{{"stall_after", 1000}, {"stall", 20}} << "ClientError:200028";
    QTest::newRow("stalled before headers") << QJsonObject{{"delay", 20}} << "ClientError:200028";
    // A truncated declared length is expected to surface as a CRC mismatch, not as a transport
    // error.
    QTest::newRow("Content-Length shorter than the object")
        << QJsonObject{{"declared_length", 1000}} << "CrcCheckError";
    QTest::newRow("wrong CRC-64") << QJsonObject{{"bad_crc", true}} << "CrcCheckError";
    // With an error body the code comes from the XML; without one the client forms "ServerError:"
    // plus the status.
    QTest::newRow("503 with error XML") << QJsonObject{{"status", 503}, {"code", "ServiceUnavailable"}}
                                        << "ServiceUnavailable";
    QTest::newRow("500 without a body") << QJsonObject{{"status", 500}} << "ServerError:500";
}

// Runs the faulty download, checks it fails fast with the row's code, then downloads again; that
// second GET of the same key succeeding requires the fault to affect only one request.
void TestTransport::downloadFaults()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, code);

    // Scopes the fault to this key, leaving requests for other objects untouched.
    fault.insert("key", "object.bin");
    QVERIFY(emulator_.addFault(fault));
    QElapsedTimer timer;
    timer.start();
    // The timer starts just before the request so the 8000 ms bound covers only this download.
    const auto outcome = client_->GetObject(kBucket, "object.bin");
    QVERIFY(!outcome.isSuccess());
    QCOMPARE(QString::fromStdString(outcome.error().Code()), code);
    QVERIFY(!outcome.error().Message().empty());
    // A stall ends at the 1 s limit, well before the emulator gives up.
    QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));

    // The client recovers on its next request.
    const auto next = client_->GetObject(kBucket, "object.bin");
    QVERIFY2(next.isSuccess(), next.error().Message().c_str());
    QCOMPARE(OssTest::content(next.result().Content()), object_);
}

// Some faults can end in either of two codes depending on timing, hence a list; stored says
// whether the emulator must hold upload.bin afterwards.
void TestTransport::uploadFaults_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<bool>("stored");

    QTest::newRow("reset while uploading") << QJsonObject{{"reset_upload_after", 50000}}
                                           << QStringList{"ClientError:200055", "ClientError:200056"} << false;
    // The object is stored, yet the client must still report failure because the answer's CRC does
    // not match what it sent.
    QTest::newRow("wrong CRC-64 in the answer")
        << QJsonObject{{"bad_crc", true}} << QStringList{"CrcCheckError"} << true;
    // The emulator applies the upload and then resets the connection, so the object exists even
    // though the outcome fails.
    QTest::newRow("stored, then reset") << QJsonObject{{"apply_then_reset", true}}
                                        << QStringList{"ClientError:200056", "ClientError:200052"} << true;
    QTest::newRow("slow answer after the body")
        << QJsonObject{{"delay", 20}} << QStringList{"ClientError:200028"} << false;
}

// Uploads object_ under a PUT-only fault and accepts any code from the row's list.
void TestTransport::uploadFaults()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QStringList, codes);
    QFETCH(bool, stored);

    fault.insert("method", "PUT");
    QVERIFY(emulator_.addFault(fault));
    const auto outcome = client_->PutObject(kBucket, "upload.bin", OssTest::stream(object_));
    QVERIFY(!outcome.isSuccess());
    QVERIFY2(codes.contains(QString::fromStdString(outcome.error().Code())), outcome.error().Code().c_str());
    // A delayed fault stores after the client gave up; only check the cases that settle at once.
    if (!fault.contains("delay"))
        QCOMPARE(emulator_.object("examplebucket", "upload.bin").has_value(), stored);
    // Clears the fault now in case it was never triggered.
    QVERIFY(emulator_.clearFaults());
}

// fault damages the first download; delivery shapes how the body is sent and is applied to both
// the damaged and the good download, so they travel alike.
void TestTransport::damagedDownloadStaysShort_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QJsonObject>("fault");
    // How the body travels, in both the damaged and the good download.
    QTest::addColumn<QJsonObject>("delivery");

    QTest::newRow("one chunk, a byte inverted") << 1000 << QJsonObject{{"corrupt_at", 10}} << QJsonObject();
    // 3000000 bytes spans many chunks, so the damage lands early while most of the body is still
    // to come.
    QTest::newRow("many chunks, an early byte inverted") << 3000000 << QJsonObject{{"corrupt_at", 5}} << QJsonObject();
    QTest::newRow("many chunks, the last byte inverted")
        << 3000000 << QJsonObject{{"corrupt_at", 2999999}} << QJsonObject();
    QTest::newRow("many chunks, wrong CRC-64 header") << 3000000 << QJsonObject{{"bad_crc", true}} << QJsonObject();
    // The body arrives in small pieces at short intervals, so the client sees many partial reads
    // before the damaged byte.
    QTest::newRow("small pieces, a byte inverted")
        << 300000 << QJsonObject{{"corrupt_at", 5}} << QJsonObject{{"trickle", 3000}, {"interval", 0.002}};
}

// Downloads into a file with a damaged body, then without damage, checking the damaged file stays
// shorter than the object and the good one matches it with progress reaching its size.
void TestTransport::damagedDownloadStaysShort()
{
    QFETCH(int, size);
    QFETCH(QJsonObject, fault);
    QFETCH(QJsonObject, delivery);

    const QByteArray data = OssTest::pattern(size, 5);
    QVERIFY(emulator_.putObject("examplebucket", "damaged.bin", data));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("damaged.bin");
    int64_t reported = 0;
    // The factory opens the same path with truncation on each call, so the second fetch overwrites
    // what the first left.
    const auto fetch = [&] {
        GetObjectRequest request(kBucket, "damaged.bin");
        request.setResponseStreamFactory([&] {
            return std::make_shared<std::fstream>(path.toStdString(),
                                                  std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        });
        // Keeps only the latest transferred count, which after the good download must equal the
        // object's size.
        request.setTransferProgress(
            {[&reported](size_t, int64_t transferred, int64_t, void*) { reported = transferred; }, nullptr});
        // The outcome holds the stream: the file is closed when this returns.
        return client_->GetObject(request).error().Code();
    };

    // delivery gets the key and its entries are merged into fault, so the first request carries
    // both damage and delivery settings while the second carries delivery alone.
    delivery.insert("key", "damaged.bin");
    for (auto it = delivery.begin(); it != delivery.end(); ++it)
        fault.insert(it.key(), it.value());
    QVERIFY(emulator_.addFault(fault));
    // A damaged body must end as a CRC error, not as a transport error or a success.
    QCOMPARE(fetch(), std::string("CrcCheckError"));
    // A file of the object's full length would pass for a complete download.
    QVERIFY2(QFileInfo(path).size() < size, qPrintable(QString::number(QFileInfo(path).size())));

    // Without the fault: the whole object, and progress up to its size.
    QVERIFY(emulator_.addFault(delivery));
    // An empty code means success; this also proves the earlier fault was used up by the first
    // fetch.
    QCOMPARE(fetch(), std::string());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole object reaches the file, so a good download is not cut short by the damaged one's
    // handling.
    QCOMPARE(file.readAll(), data);
    QCOMPARE(reported, int64_t(size));
}

// limitMs becomes the request timeout; the checks in stallEndsAtTheLimit() bound the elapsed time
// from both sides.
void TestTransport::stallEndsAtTheLimit_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("limitMs");

    QTest::newRow("no answer") << "GET" << QJsonObject{{"delay", 20}} << 1000;
    QTest::newRow("headers, then silence") << "GET" << QJsonObject{{"stall_after", 0}} << 1000;
    QTest::newRow("100 bytes, then silence") << "GET" << QJsonObject{{"stall_after", 100}} << 1000;
    // Equal data before the stall with a 1 s and a 2 s limit shows the elapsed time follows the
    // setting, not the amount received.
    QTest::newRow("65536 bytes, then silence") << "GET" << QJsonObject{{"stall_after", 65536}} << 1000;
    QTest::newRow("65536 bytes, then silence, 2 s limit") << "GET" << QJsonObject{{"stall_after", 65536}} << 2000;
    // The emulator stops reading the upload after 65536 bytes, so the client is the side left
    // waiting to send.
    QTest::newRow("upload read for 65536 bytes, then silence")
        << "PUT" << QJsonObject{{"stall_upload_after", 65536}} << 1000;
}

// Builds a client with the row's limit, sends one request into a stall and checks it ends with the
// timeout code no sooner than the limit and within 2 s after it.
void TestTransport::stallEndsAtTheLimit()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, fault);
    QFETCH(int, limitMs);

    ClientConfiguration configuration = shortTimeouts();
    // Overrides only the request limit; the connect limit stays at 1000 ms.
    configuration.requestTimeoutMs = limitMs;
    const auto client = OssTest::client(emulator_, configuration);
    // More than the socket buffers hold, so the upload itself stalls.
    const QByteArray body = OssTest::pattern(method == "PUT" ? 16 * 1024 * 1024 : 0);
    // Every row gets the method it targets and a long stall, so the client's limit is always what
    // ends the request.
    fault.insert("method", method);
    fault.insert("stall", 20);
    QVERIFY(emulator_.addFault(fault));

    QElapsedTimer timer;
    timer.start();
    // GET reads object.bin; PUT sends the 16 MiB body, or an empty one for GET rows.
    const OssError error = method == "GET" ? client->GetObject(kBucket, "object.bin").error()
                                           : client->PutObject(kBucket, "stalled.bin", OssTest::stream(body)).error();
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(error.Code(), std::string("ClientError:200028"));
    // Whatever arrived before, the stall is what is timed; the margin is for a busy machine.
    QVERIFY2(elapsed >= limitMs, qPrintable(QString::number(elapsed)));
    // Ending much later than the limit would mean the timer did not start at the stall.
    QVERIFY2(elapsed < limitMs + 2000, qPrintable(QString::number(elapsed)));
}

// Each gap stays far under the 2000 ms limit while the pieces together take longer than it, so
// success shows the limit restarts whenever data arrives.
void TestTransport::slowTransferOutlastsTheLimit()
{
    // The limit is on silence, not on the whole request: ten pieces, 0.3 s apart.
    ClientConfiguration configuration = shortTimeouts();
    configuration.requestTimeoutMs = 2000;
    const auto client = OssTest::client(emulator_, configuration);
    const QByteArray data = OssTest::pattern(5000, 3);
    QVERIFY(emulator_.putObject("examplebucket", "trickle.bin", data));
    // 5000 bytes in pieces of 500 is the ten pieces, each after a 0.3 s pause.
    QVERIFY(emulator_.addFault({{"key", "trickle.bin"}, {"trickle", 500}, {"interval", 0.3}}));
    const auto outcome = client->GetObject(kBucket, "trickle.bin");
    QVERIFY2(outcome.isSuccess(), outcome.error().Message().c_str());
    QCOMPARE(OssTest::content(outcome.result().Content()), data);
}

void TestTransport::malformedSuccessBodies_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("ListObjects") << "list";
    QTest::newRow("InitiateMultipartUpload") << "initiate";
}

// The fault has no key or method, so it applies to whichever request comes next; both listing and
// initiation must reject a malformed 200 body.
void TestTransport::malformedSuccessBodies()
{
    QFETCH(QString, operation);
    QVERIFY(emulator_.addFault({{"bad_xml", true}}));
    const OssError error =
        operation == "list"
            ? client_->ListObjects(kBucket).error()
            : client_->InitiateMultipartUpload(InitiateMultipartUploadRequest(kBucket, "x.bin")).error();
    QCOMPARE(error.Code(), std::string("ParseXMLError"));
    // The answer itself arrived, so its request id is still reported alongside the parse error.
    QVERIFY(!error.RequestId().empty());
}

// Initiation runs before the fault is added, so it gets a real upload id; the fault then removes
// the ETag from part uploads only.
void TestTransport::missingPartETag()
{
    const auto initiated = client_->InitiateMultipartUpload(InitiateMultipartUploadRequest(kBucket, "m.bin"));
    // Matches on the query, so only requests carrying partNumber lose their ETag.
    QVERIFY(emulator_.addFault({{"query", "partNumber"}, {"no_etag", true}}));
    UploadPartRequest part(kBucket, "m.bin", 1, initiated.result().UploadId(), OssTest::stream("part"));
    const auto outcome = client_->UploadPart(part);
    QVERIFY(!outcome.isSuccess());
    // A successful status without the ETag is treated as a bad response, not a success with an
    // empty tag.
    QCOMPARE(outcome.error().Code(), std::string("ResponseError"));
}

// The client's source port is logged per request; the same port for all four requests means one
// TCP connection carried them.
void TestTransport::connectionsAreReused()
{
    // Names of this test's own: a stalled request of an earlier test may still be
    // logged while this one runs.
    QVERIFY(emulator_.putObject("examplebucket", "reused.bin", "reused"));
    // Three downloads and one upload, each of which must succeed for the log check to be
    // meaningful.
    for (int i = 0; i < 3; ++i)
        QVERIFY(client_->GetObject(kBucket, "reused.bin").isSuccess());
    QVERIFY(client_->PutObject(kBucket, "reuse.bin", OssTest::stream("x")).isSuccess());
    // Keeps only entries for this slot's two keys, leaving out any late entry from an earlier
    // stalled request.
    QJsonArray log;
    for (const auto& entry : emulator_.requestLog()) {
        const QString key = entry.toObject()["key"].toString();
        if (key == "reused.bin" || key == "reuse.bin")
            log.append(entry);
    }
    // Three GETs plus one PUT.
    QCOMPARE(log.size(), 4);
    for (const auto& entry : log)
        QCOMPARE(entry.toObject()["peerPort"].toInt(), log.at(0).toObject()["peerPort"].toInt());
}

// Delay 0 sends the unrequested answer right behind the first; 50 ms sends it once the client may
// already have finished reading.
void TestTransport::strayBytesEndTheConnection_data()
{
    // When the server sends an answer of its own making after the first answer.
    QTest::addColumn<int>("delayMs");
    QTest::newRow("with the answer") << 0;
    QTest::newRow("after the answer") << 50;
}

// A kept-open server answers first.bin and then pushes an answer nobody asked for; the client must
// drop that connection, so the second request gets "second", not "planted".
void TestTransport::strayBytesEndTheConnection()
{
    QFETCH(int, delayMs);
    const QByteArray planted = "planted";
    RawHttpServer server(
        [&](const QByteArray& head, const RawHttpServer::Write& write) {
            // The key is the last path segment of the request target.
            const QByteArray key = RawHttpServer::target(head).split('/').last();
            const QByteArray body = key == "first.bin" ? "first" : "second";
            write(RawHttpServer::keptOpenAnswer("200 OK", {"x-oss-hash-crc64ecma: " + crc64Of(body)}, body));
            // Only first.bin is followed by the stray answer; second.bin gets its own answer
            // alone.
            if (key != "first.bin")
                return;
            // Holds the stray answer back by the row's delay before writing it.
            QThread::msleep(static_cast<unsigned long>(delayMs));
            write(RawHttpServer::keptOpenAnswer("200 OK", {"x-oss-hash-crc64ecma: " + crc64Of(planted)}, planted));
        },
        RawHttpServer::Connections::KeptOpen);
    QVERIFY(server.start());
    OssClient client(server.endpoint().toStdString(), "id", "secret", shortTimeouts());

    const auto first = client.GetObject(kBucket, "first.bin");
    QVERIFY(first.isSuccess());
    QCOMPARE(OssTest::content(first.result().Content()), QByteArray("first"));
    // The stray answer has arrived before the next request goes out.
    QThread::msleep(static_cast<unsigned long>(delayMs + 100));
    // Goes out after the stray bytes have arrived, so a client still reading the old connection
    // would take "planted" as this answer.
    const auto second = client.GetObject(kBucket, "second.bin");
    QVERIFY2(second.isSuccess(), second.error().Message().c_str());
    QCOMPARE(OssTest::content(second.result().Content()), QByteArray("second"));
    // Exactly two request heads: the second download was sent once, with no retry.
    QCOMPARE(server.heads().size(), 2);
}

// The bound is 8 MiB (8388608 bytes) of body kept in memory.
void TestTransport::answersKeptInMemoryAreBounded_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<QString>("code");
    // A listing page at the bound still parses; the service sends far less.
    QTest::newRow("at the bound") << 8 * 1024 * 1024 << "";
    QTest::newRow("one byte beyond") << 8 * 1024 * 1024 + 1 << "ResponseError";
}

// Serves a listing whose body is exactly bodySize bytes and checks it is parsed at the bound and
// refused one byte beyond it.
void TestTransport::answersKeptInMemoryAreBounded()
{
    QFETCH(int, bodySize);
    QFETCH(QString, code);
    const QByteArray start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>examplebucket</Name>"
                             "<IsTruncated>false</IsTruncated><Contents><Key>a</Key><Size>1</Size><LastModified>";
    const QByteArray end = "</LastModified></Contents></ListBucketResult>";
    // Pads the LastModified value with 'x' so that start, padding and end add up to exactly
    // bodySize bytes.
    const QByteArray body = start + QByteArray(bodySize - start.size() - end.size(), 'x') + end;
    // Answers every request with the same fixed listing.
    RawHttpServer server([&](const QByteArray&, const RawHttpServer::Write& write) {
        write(RawHttpServer::answer("200 OK", {"Content-Type: application/xml"}, body));
    });
    QVERIFY(server.start());
    OssClient client(server.endpoint().toStdString(), "id", "secret", shortTimeouts());

    const auto outcome = client.ListObjects(kBucket);
    // An empty expected code means success.
    QCOMPARE(QString::fromStdString(outcome.error().Code()), code);
    // The padded listing still holds its single entry, so parsing a body at the bound is complete.
    if (code.isEmpty())
        QCOMPARE(outcome.result().ObjectSummarys().size(), size_t(1));
}

// whole is the three parts in part-number order, 102400 + 102400 + 7 = 204807 bytes, built with
// the same pattern arguments the test uses for the parts.
void TestTransport::completionCrcIsTheParts_data()
{
    // The CRC-64 the completion's answer gives for the object.
    QTest::addColumn<QByteArray>("answerCrc");
    // Whether the parts are listed with their CRC-64 and length.
    QTest::addColumn<bool>("partsWithCrc");
    QTest::addColumn<QString>("code");

    const QByteArray first = OssTest::pattern(102400, 1);
    const QByteArray whole = first + OssTest::pattern(102400, 2) + OssTest::pattern(7, 3);
    // Matching the CRC of all parts by number gives success; the first part's CRC alone or an
    // arbitrary number must fail.
    QTest::newRow("the whole object") << crc64Of(whole) << true << "";
    QTest::newRow("the first part only") << crc64Of(first) << true << "CrcCheckError";
    QTest::newRow("a wrong value") << QByteArray("12345") << true << "CrcCheckError";
    // Without the header there is nothing to compare, and without per-part CRCs the client cannot
    // compute the object's CRC, so neither case fails.
    QTest::newRow("no value") << QByteArray() << true << "";
    QTest::newRow("parts listed without their CRC-64") << QByteArray("12345") << false << "";
}

// Answers the completion with fixed XML and the row's CRC header, then completes a three-part list
// and checks the code.
void TestTransport::completionCrcIsTheParts()
{
    QFETCH(QByteArray, answerCrc);
    QFETCH(bool, partsWithCrc);
    QFETCH(QString, code);

    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult>"
                           "<Bucket>examplebucket</Bucket><Key>multi.bin</Key><ETag>\"E-3\"</ETag>"
                           "</CompleteMultipartUploadResult>";
    QList<QByteArray> headers{"Content-Type: application/xml"};
    // The CRC header is sent only when the row gives a value, which is how the "no value" row
    // leaves it out.
    if (!answerCrc.isEmpty())
        headers << "x-oss-hash-crc64ecma: " + answerCrc;
    RawHttpServer server([&](const QByteArray&, const RawHttpServer::Write& write) {
        write(RawHttpServer::answer("200 OK", headers, xml));
    });
    QVERIFY(server.start());
    OssClient client(server.endpoint().toStdString(), "id", "secret", shortTimeouts());

    // Listed out of order, as a caller may; the object is the parts by number.
    const QList<QByteArray> parts{OssTest::pattern(7, 3), OssTest::pattern(102400, 1), OssTest::pattern(102400, 2)};
    const QList<int> numbers{3, 1, 2};
    PartList list;
    for (int i = 0; i < parts.size(); ++i) {
        // Each part's ETag is the quoted MD5 of its bytes.
        const std::string eTag = OssTest::quotedMd5(parts[i]);
        // Adds each part's CRC and length, needed to combine the parts' CRCs into the object's.
        if (partsWithCrc)
            list.emplace_back(numbers[i], eTag, crc64Of(parts[i]).toULongLong(), parts[i].size());
        else
            list.emplace_back(numbers[i], eTag);
    }
    const auto outcome =
        client.CompleteMultipartUpload(CompleteMultipartUploadRequest(kBucket, "multi.bin", list, "U"));
    QCOMPARE(QString::fromStdString(outcome.error().Code()), code);
}

// With CRC checking switched off, the same bad_crc fault that fails downloadFaults() lets the
// download succeed.
void TestTransport::crcCheckCanBeSwitchedOff()
{
    ClientConfiguration configuration = shortTimeouts();
    configuration.enableCrc64 = false;
    const auto client = OssTest::client(emulator_, configuration);
    QVERIFY(emulator_.addFault({{"key", "object.bin"}, {"bad_crc", true}}));
    QVERIFY(client->GetObject(kBucket, "object.bin").isSuccess());
}

void TestTransport::tlsPeerIsVerified()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString certificate = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate});
    // Key generation may be slow; a 30 s wait ends the test instead of hanging on a stuck openssl.
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);

    EmulatorProcess::Options options;
    options.tlsCertificate = certificate;
    options.tlsKey = key;
    EmulatorProcess tls(options);
    QVERIFY2(tls.start(), qPrintable(tls.errorString()));
    QVERIFY(tls.endpoint().startsWith("https://"));

    // A certificate nobody vouches for is refused by default.
    const auto untrusted = OssTest::client(tls, shortTimeouts())->ListObjects(kBucket);
    QVERIFY(!untrusted.isSuccess());
    // The default client must refuse the unknown certificate.
    QCOMPARE(untrusted.error().Code(), std::string("ClientError:200060"));

    ClientConfiguration trusting = shortTimeouts();
    // Trusting the generated certificate itself as the CA is enough for the same request to
    // succeed.
    trusting.caFile = certificate.toStdString();
    const auto trusted = OssTest::client(tls, trusting)->ListObjects(kBucket);
    QVERIFY2(trusted.isSuccess(), trusted.error().Message().c_str());
}

// Each row is a raw answer sent verbatim; ranged says whether the request asks for bytes 0 to
// 99999; file is what the local file must hold afterwards.
void TestTransport::answersTheRequestDidNotAskFor_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("ranged");
    QTest::addColumn<QString>("code");
    // What the local file holds afterwards; its old content when the answer was refused.
    QTest::addColumn<QByteArray>("file");

    const QByteArray object = OssTest::pattern(200000, 9);
    const QByteArray half = object.left(100000);
    const QByteArray crc = "x-oss-hash-crc64ecma: " + crc64Of(object);
    // A trailer line holding only a blank is not the end of the trailers; the object must still
    // come through whole.
    QTest::newRow("chunked, a trailer line holding a blank")
        << chunkedAnswer(object, " \r\n\r\n") << false << "" << object;
    // Trailers shaped like a status line and headers must not be taken for a second response.
    QTest::newRow("chunked, trailers that look like a new response")
        << chunkedAnswer(object, "HTTP/1.1: 200 OK\r\nContent-Length: 5\r\n\r\n") << false << "" << object;
    // An interim 100 answer precedes the real one and must be skipped, not taken as the result.
    QTest::newRow("100 Continue before the answer")
        << "HTTP/1.1 100 Continue\r\n\r\n" + RawHttpServer::answer("200 OK", {crc}, object) << false << "" << object;
    // A partial answer to a request for the whole object is refused, and the file keeps its old
    // content.
    QTest::newRow("206 to a request for the whole object")
        << RawHttpServer::answer("206 Partial Content", {crc, "Content-Range: bytes 0-99999/200000"}, half) << false
        << "ResponseError" << QByteArray("old content");
    QTest::newRow("204 to a request for an object")
        << QByteArray("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n") << false << "ResponseError"
        << QByteArray("old content");
    // For a ranged request the 206 is accepted: bytes 0 to 99999 inclusive are the 100000 bytes of
    // half.
    QTest::newRow("206 to a request for a range")
        << RawHttpServer::answer("206 Partial Content", {crc, "Content-Range: bytes 0-99999/200000"}, half) << true
        << "" << half;
}

// Serves the row's raw answer, downloads into a file prefilled with "old content" and checks the
// code, the file's content and how often the file was opened.
void TestTransport::answersTheRequestDidNotAskFor()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, ranged);
    QFETCH(QString, code);
    QFETCH(QByteArray, file);

    // The same raw bytes answer any request, whatever it asked for.
    RawHttpServer server([&answer](const QByteArray&, const RawHttpServer::Write& write) { write(answer); });
    QVERIFY(server.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("object.bin");
    // The prefilled content shows whether the file was opened with truncation: a refused answer
    // must leave it untouched.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();

    OssClient client(server.endpoint().toStdString(), "id", "secret", shortTimeouts());
    GetObjectRequest request(kBucket, "object.bin");
    // The range is inclusive, 100000 bytes, matching the Content-Range of the 206 rows.
    if (ranged)
        request.setRange(0, 99999);
    // Counts factory calls; each call truncates the file.
    int opened = 0;
    request.setResponseStreamFactory([&] {
        ++opened;
        return std::make_shared<std::fstream>(path.toStdString(),
                                              std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    });
    const std::string error = client.GetObject(request).error().Code();

    QCOMPARE(QString::fromStdString(error), code);
    QFile result(path);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), file);
    // Opened with truncation once for an answer taken, never for one refused.
    QCOMPARE(opened, code.isEmpty() ? 1 : 0);
}

// Both directions are checked so neither an upload nor a download reaches the local file system.
void TestTransport::localProtocolsAreRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("upload") << "PUT";
    QTest::newRow("download") << "GET";
}

void TestTransport::localProtocolsAreRefused()
{
    QFETCH(QString, method);

    // A file URL names the path /<bucket>/<key>: the sandbox, named as bucket and key.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For a folder /tmp/abc the relative path is "tmp/abc", giving bucket "tmp" and key
    // "abc/object.bin", so /tmp/abc/object.bin is the path the URL would name.
    const QString relative = QDir::root().relativeFilePath(dir.path());
    const std::string bucket = relative.section('/', 0, 0).toStdString();
    const std::string key = relative.section('/', 1).toStdString() + "/object.bin";
    // The first component must pass as a bucket name, at least three characters and lower case;
    // otherwise the case is skipped.
    if (bucket.size() < 3 || QString::fromStdString(bucket) != QString::fromStdString(bucket).toLower())
        QSKIP("The temporary folder's first component is no bucket name.");
    const QString path = dir.filePath("object.bin");
    const QString target = dir.filePath("target.bin");

    // The endpoint's scheme is file, so every request the client builds is a local file URL.
    OssClient client("file://127.0.0.1", "id", "secret", shortTimeouts());
    OssError error;
    if (method == "PUT") {
        // An upload that went through would create object.bin inside the folder.
        error = client.PutObject(bucket, key, OssTest::stream("local write")).error();
    } else {
        // Writes the file the URL names, so a download that went through would copy it into
        // target.bin.
        QFile local(path);
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("local secret");
        local.close();
        GetObjectRequest request(bucket, key);
        request.setResponseStreamFactory([&target] {
            return std::make_shared<std::fstream>(target.toStdString(),
                                                  std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        });
        error = client.GetObject(request).error();
    }
    // object.bin exists only when the test wrote it for GET; an upload must not have created it.
    QCOMPARE(QFileInfo::exists(path), method == "GET");
    // The response stream factory must never have been called.
    QVERIFY(!QFileInfo::exists(target));
    // libcurl's "unsupported protocol": refused before any file was touched.
    QCOMPARE(error.Code(), std::string("ClientError:200001"));
}

// A 60 s limit means only the cancellation can end the stalled download within the checked second.
void TestTransport::cancelRunningDownload()
{
    ClientConfiguration configuration;
    configuration.requestTimeoutMs = 60000;
    const auto client = OssTest::client(emulator_, configuration);
    // The emulator sends 5000 bytes and then stalls for far longer than the test waits.
    QVERIFY(emulator_.addFault({{"key", "object.bin"}, {"stall_after", 5000}, {"stall", 30}}));

    // Atomic because the progress callback runs on the async thread while this thread polls it.
    std::atomic<int64_t> received{0};
    GetObjectRequest request(kBucket, "object.bin");
    request.setTransferProgress(
        {[&received](size_t, int64_t transferred, int64_t, void*) { received = transferred; }, nullptr});
    // Runs the download on another thread so this one can cancel it.
    auto running = std::async(std::launch::async, [&] { return client->GetObject(request); });
    // Waits until 5000 bytes have been reported, so the cancellation hits a request already in its
    // stall.
    while (received < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    QElapsedTimer timer;
    timer.start();
    // Cancelling from this thread must end the request running on the other one.
    client->DisableRequest();
    // Five seconds is only a guard against a hang; the next checks require under one second.
    QVERIFY(running.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    const auto outcome = running.get();
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!outcome.isSuccess());
    QCOMPARE(outcome.error().Code(), std::string("ClientError:200042"));

    // Later requests fail at once until the client is enabled again.
    QCOMPARE(client->ListObjects(kBucket).error().Code(), std::string("ClientError:200042"));
    // Once enabled again the same client works, so disabling leaves nothing broken behind.
    client->EnableRequest();
    QVERIFY(client->ListObjects(kBucket).isSuccess());
}

// The emulator holds back the answer to the PUT, so the request is waiting after its body when
// cancelled.
void TestTransport::cancelRunningUpload()
{
    ClientConfiguration configuration;
    configuration.requestTimeoutMs = 60000;
    const auto client = OssTest::client(emulator_, configuration);
    // The emulator holds the answer back; the client waits with the body sent.
    QVERIFY(emulator_.addFault({{"method", "PUT"}, {"delay", 30}}));
    auto running = std::async(std::launch::async,
                              [&] { return client->PutObject(kBucket, "cancelled.bin", OssTest::stream(object_)); });
    // The half-second sleep is what places the cancellation after the upload has started.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QElapsedTimer timer;
    timer.start();
    client->DisableRequest();
    QVERIFY(running.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    // The cancelled upload reports the same code as the cancelled download.
    QCOMPARE(running.get().error().Code(), std::string("ClientError:200042"));
}

// QTEST_GUILESS_MAIN creates a core application without a GUI, needed by QProcess and the helper
// processes.
QTEST_GUILESS_MAIN(TestTransport)
#include "tst_Transport.moc"
