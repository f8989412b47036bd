// The storage workers against answers no correct service gives, written byte
// by byte by a raw loopback server, and against an endpoint that is no web
// address: a job ends with a failure or with exactly the object, never with
// "finished" for something else, and never without end.
#include "OssFileDownloader.h"
#include "OssFileUploader.h"
#include "OssFileWork.h"
#include "RawHttpServer.h"
#include "StorageFixtures.h"
#include "TestConfig.h"

#include "Crc64.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <atomic>

using Nimbrel::OssFileDownloader;
using Nimbrel::OssFileUploader;
using Nimbrel::OssFileWork;
using StorageFixtures::randomBytes;
using StorageFixtures::runToEnd;
using StorageFixtures::spiesOf;
using StorageFixtures::WorkerSpies;

namespace {

// The bucket that each configuration written here names, and the Name element of every listing
// page.
const QString kBucket = QStringLiteral("nimbrel-test");

QByteArray fileContent(const QString& path)
{
    // A missing or unreadable file reads as empty, so the comparisons below cannot tell it from an
    // empty file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray crc64Header(const QByteArray& data)
{
    // The value is the OSS SDK's CRC-64 over all of data, written in decimal.
    AlibabaCloud::OSS::Crc64 crc;
    crc.update(data.constData(), static_cast<size_t>(data.size()));
    return "x-oss-hash-crc64ecma: " + QByteArray::number(static_cast<qulonglong>(crc.value()));
}

// One truncated or last page of a listing, with one entry.
QByteArray listingPage(const QByteArray& key, qint64 size, bool truncated, const QByteArray& nextMarker)
{
    // The Size element gives the listed size that a download's result is held against, as the
    // "listing" messages of the download rows show. An empty nextMarker leaves an empty NextMarker
    // element.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>" + kBucket.toUtf8()
                           + "</Name><IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated><NextMarker>"
                           + nextMarker + "</NextMarker><Contents><Key>" + key
                           + "</Key><LastModified>2026-01-02T03:04:05.000Z</LastModified><Size>"
                           + QByteArray::number(size) + "</Size></Contents></ListBucketResult>";
    return RawHttpServer::answer("200 OK", {"Content-Type: application/xml"}, xml);
}

// A 200 answer with `headers` whose body travels in chunks of 10000 bytes,
// up to the last-chunk line, which the caller adds with the trailer section.
QByteArray chunked(const QByteArray& body, const QList<QByteArray>& headers)
{
    // There is no Content-Length, so the chunks alone delimit the body, and Connection: close ends
    // the connection after it.
    QByteArray bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n";
    for (const QByteArray& header : headers)
        bytes += header + "\r\n";
    bytes += "\r\n";
    // Each chunk carries its size in hex. 1000000 bytes give 100 chunks headed "2710", and 25000
    // bytes give 2710, 2710 and a last 1388 for 5000.
    for (qsizetype at = 0; at < body.size(); at += 10000)
        bytes +=
            QByteArray::number(qMin<qsizetype>(10000, body.size() - at), 16) + "\r\n" + body.mid(at, 10000) + "\r\n";
    return bytes;
}

// A last page of short entries under "big/", about `size` bytes long.
QByteArray manyKeysPage(qsizetype size)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>" + kBucket.toUtf8()
                     + "</Name><IsTruncated>false</IsTruncated>";
    const QByteArray end = "</ListBucketResult>";
    // The reserve avoids growing a buffer of several MiB entry by entry.
    xml.reserve(size);
    // Each entry is 50 bytes plus the digits of its two numbers, well under 100. Stopping once
    // another 100 bytes and the closing tag would reach size therefore keeps the page just under
    // size.
    for (int i = 0; xml.size() + 100 + end.size() < size; ++i)
        xml += "<Contents><Key>big/k" + QByteArray::number(i) + "</Key><Size>" + QByteArray::number(i)
               + "</Size></Contents>";
    return RawHttpServer::answer("200 OK", {"Content-Type: application/xml"}, xml + end);
}

bool isListing(const QByteArray& head)
{
    // A target with "?" is taken as a listing, and any other as the object fetch.
    return RawHttpServer::target(head).contains("?");
}

// Waits until the download has written into the local file: true once it
// holds more than the `planted` bytes that were there before, which the
// download empties first.
bool waitForBytesAbove(const QString& path, qint64 planted)
{
    QElapsedTimer timer;
    timer.start();
    // This polls every 5 ms for up to 10 s. On a timeout it returns false and the server skips the
    // replacement.
    while (QFileInfo(path).size() <= planted) {
        if (timer.elapsed() > 10000)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

class TestHostileServer : public QObject
{
    Q_OBJECT

private:
    // Holds the configuration files and local files of every test function.
    QTemporaryDir folder;

    QString writeConfig(const QString& host) const
    {
        // The file is named by qHash of the host, so each server endpoint gets its own
        // configuration and a later server does not overwrite an earlier one.
        return TestConfig::writeConfig(folder.filePath("account-%1.cfg").arg(qHash(host)), host, kBucket,
                                       QStringLiteral("HOSTILEKEYID0001"), QStringLiteral("HostileSecret0123"));
    }
    // Starts the server; the configuration for its endpoint, empty when either failed.
    QString serve(RawHttpServer& server) const { return server.start() ? writeConfig(server.endpoint()) : QString(); }

private slots:
    // Every test writes into folder, so the run stops here if it could not be made.
    void initTestCase() { QVERIFY(folder.isValid()); }

    void downloadHoldsTheObjectOrFails_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // Bytes of the answer after which another process puts a file of its own at the local name; -1: never.
        QTest::addColumn<int>("replaceAfter");
        // Whether the job must end with finished rather than failed.
        QTest::addColumn<bool>("finished");
        // The content the local file must hold after the job.
        QTest::addColumn<QByteArray>("file");
        // A text the failure's message holds.
        QTest::addColumn<QString>("messagePart");

        // The listing gives the object 1000000 bytes.
        const QByteArray object = randomBytes(1000000, 3);
        // half is the first 500000 bytes, so answers that carry it fall short of the 1000000
        // listed.
        const QByteArray half = object.left(500000);
        const QByteArray whole = RawHttpServer::answer("200 OK", {crc64Header(object)}, object);

        // The trailer section is a line of one space followed by the blank line that ends it. Body
        // and CRC-64 are right, so the job must finish with the object.
        QTest::newRow("chunked, a trailer line holding a blank")
            << chunked(object, {crc64Header(object)}) + "0\r\n \r\n\r\n"
            << -1 << true << object << "";
        // A 206 carrying only the first half answers a request for the whole object. The job
        // fails, and the planted "old content" must stay untouched.
        QTest::newRow("206 to a request for the whole object") << RawHttpServer::answer(
            "206 Partial Content", {crc64Header(object), "Content-Range: bytes 0-499999/1000000"}, half)
                                                               << -1 << false << QByteArray("old content") << "";
        // All but the last 300000 bytes go out before the swap. The other process's "replaced"
        // must survive the job's failure.
        QTest::newRow("local file replaced during the transfer")
            << whole << int(whole.size() - 300000) << false << QByteArray("replaced") << "";
        // Without a CRC-64 to check, the sizes still must agree.
        QTest::newRow("the whole object, no CRC-64")
            << RawHttpServer::answer("200 OK", {}, object) << -1 << true << object << "";
        // HTTP/1.0 with no length, so only the closed connection ends the body; the shortfall
        // against the listing must be named in the message.
        QTest::newRow("HTTP 1.0, cut in half, no CRC-64")
            << "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + half << -1 << false << half << "listing";
        // This chunked answer is complete in itself, 50 chunks of 10000 bytes, yet it is half the
        // listed size.
        QTest::newRow("chunked, half the listed size, no CRC-64") << chunked(half, {}) + "0\r\n\r\n"
                                                                  << -1 << false << half << "listing";
        // The body honours its Content-Length, but that length is half the listed size.
        QTest::newRow("Content-Length of half the listed size, no CRC-64")
            << RawHttpServer::answer("200 OK", {}, half) << -1 << false << half << "listing";
        // The answer's CRC-64 and length agree with what it carries, but not with the listing.
        QTest::newRow("half the listed size, its own CRC-64")
            << RawHttpServer::answer("200 OK", {crc64Header(half)}, half) << -1 << false << half << "listing";
    }
    void downloadHoldsTheObjectOrFails()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, replaceAfter);
        QFETCH(bool, finished);
        QFETCH(QByteArray, file);
        QFETCH(QString, messagePart);

        // Each row gets its own local file, named after the data tag, so rows do not see each
        // other's files.
        const QString local = folder.filePath(QStringLiteral("download-%1.bin").arg(QTest::currentDataTag()));
        // The 11 planted bytes are what the 206 row expects back, and what waitForBytesAbove
        // measures the download against.
        const QByteArray planted = "old content";
        QVERIFY(TestConfig::writeFile(local, planted));
        RawHttpServer server([&](const QByteArray& head, const RawHttpServer::Write& write) {
            // The listing comes first and gives the object 1000000 bytes; every other request is
            // the fetch.
            if (isListing(head)) {
                write(listingPage("docs/object.bin", 1000000, false, QByteArray()));
            } else if (replaceAfter < 0) {
                write(answer);
            } else {
                // The first replaceAfter bytes go out. Once the download has written past the 11
                // planted bytes, the file at the local name is moved aside and a new one is put in
                // its place. Only then is the rest sent.
                write(answer.left(replaceAfter));
                if (waitForBytesAbove(local, planted.size())) {
                    QFile::rename(local, local + ".moved");
                    TestConfig::writeFile(local, "replaced");
                }
                write(answer.mid(replaceAfter));
            }
        });
        const QString config = serve(server);
        QVERIFY(!config.isEmpty());

        OssFileDownloader worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(config.toStdString());
        QVERIFY(worker.startDownloadFile("docs/object.bin", local.toStdString()));
        runToEnd(worker, spies);

        QCOMPARE(spies.finished.count(), finished ? 1 : 0);
        if (!finished) {
            const QList<QVariant> failure = spies.failed.first();
            QVERIFY(!failure.at(2).toString().isEmpty());
            // An empty messagePart is contained in any text, so for those rows only the non-empty
            // check above counts.
            QVERIFY2(failure.at(2).toString().contains(messagePart), qPrintable(failure.at(2).toString()));
            // Every failing row must end with OssServiceError, the downloader's failed signal
            // carrying message and code at arguments 2 and 3.
            QCOMPARE(qvariant_cast<OssFileDownloader::OssErrorCode>(failure.at(3)), OssFileDownloader::OssServiceError);
        }
        // Failing rows differ here: the 206 row keeps the planted bytes, while the cut rows leave
        // the half that arrived.
        QCOMPARE(fileContent(local), file);
    }

    void strayAnswerBetweenTwoRequests()
    {
        // On a kept-open connection, the server sends a refusal of its own
        // making after the first deletion's answer, before the second request.
        std::atomic<bool> straySent{false};
        // Every request is answered on one kept-open connection. Only the first POST is followed,
        // 20 ms later, by the 403 that nobody asked for. straySent then makes the later answer
        // name "second".
        RawHttpServer server(
            [&](const QByteArray& head, const RawHttpServer::Write& write) {
                const QByteArray deleted = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeleteResult><Deleted><Key>"
                                           + QByteArray(straySent ? "second" : "first")
                                           + "</Key></Deleted></DeleteResult>";
                write(RawHttpServer::keptOpenAnswer("200 OK", {"Content-Type: application/xml"}, deleted));
                // Requests that are not a POST get the answer alone.
                if (straySent || !head.startsWith("POST"))
                    return;
                QThread::msleep(20);
                write(RawHttpServer::keptOpenAnswer(
                    "403 Forbidden", {"Content-Type: application/xml"},
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code><Message>Planted."
                    "</Message><RequestId>0</RequestId></Error>"));
                straySent = true;
            },
            RawHttpServer::Connections::KeptOpen);
        const QString config = serve(server);
        QVERIFY(!config.isEmpty());

        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        // The job goes on to the second name once the stray answer has arrived.
        connect(
            &worker, &OssFileWork::sigFileWorkFinished, this,
            [&] {
                QTRY_VERIFY(straySent);
                QThread::msleep(20);
            },
            Qt::BlockingQueuedConnection);
        worker.setConfigFileName(config.toStdString());
        QVERIFY(worker.startRemoveFiles({"first", "second"}));
        // Three end signals are awaited in all, and finished.at(1) below is the one that must name
        // the second key.
        QTRY_COMPARE_WITH_TIMEOUT(spies.finished.count() + spies.failed.count(), 3, 10000);
        QVERIFY(worker.wait(5000));

        // The stray 403 must not become a failure or be taken as the second answer. The server
        // must also have seen exactly two requests, so no retry was made.
        QCOMPARE(spies.failed.count(), 0);
        QCOMPARE(spies.finished.at(1).at(1).toString(), QStringLiteral("second"));
        QCOMPARE(server.heads().size(), 2);
    }

    void uploadInPartsMatchesTheFile_data()
    {
        // The CRC-64 the completion's answer gives for the object made of the parts.
        QTest::addColumn<QByteArray>("answerCrc");
        QTest::addColumn<bool>("finished");

        // 256000 bytes with the same seed offset as the file the test writes, so the first row's
        // CRC-64 matches that file.
        const QByteArray data = randomBytes(256000, 6);
        QTest::newRow("the whole file") << crc64Header(data) << true;
        // The CRC-64 of only the first 102400 bytes is right in form but wrong for the whole
        // object.
        QTest::newRow("the first part only") << crc64Header(data.left(102400)) << false;
        QTest::newRow("a wrong value") << QByteArray("x-oss-hash-crc64ecma: 12345") << false;
    }
    void uploadInPartsMatchesTheFile()
    {
        QFETCH(QByteArray, answerCrc);
        QFETCH(bool, finished);

        const QString local = folder.filePath(QStringLiteral("parts.bin"));
        // The same size and seed offset as in the data function give exactly the bytes whose
        // CRC-64 the rows were built from.
        QVERIFY(TestConfig::writeFile(local, randomBytes(256000, 6)));
        RawHttpServer server([&](const QByteArray& head, const RawHttpServer::Write& write) {
            const QByteArray target = RawHttpServer::target(head);
            const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
            // The initiation's target ends in "?uploads" and part uploads carry partNumber=.
            // Everything else is taken as the completion.
            if (target.endsWith("?uploads")) {
                write(RawHttpServer::answer("200 OK", {"Content-Type: application/xml"},
                                            xml + "<InitiateMultipartUploadResult><Bucket>" + kBucket.toUtf8()
                                                + "</Bucket><Key>docs/parts.bin</Key><UploadId>U1</UploadId>"
                                                  "</InitiateMultipartUploadResult>"));
            } else if (target.contains("partNumber=")) {
                // Every part gets the same ETag, so only the completion's answer carries the
                // CRC-64 under test.
                write(RawHttpServer::answer("200 OK", {"ETag: \"5B3C1A2E053D763E1B002CC607C5A0FE\""}, QByteArray()));
            } else {
                write(RawHttpServer::answer("200 OK", {"Content-Type: application/xml", answerCrc},
                                            xml + "<CompleteMultipartUploadResult><Bucket>" + kBucket.toUtf8()
                                                + "</Bucket><Key>docs/parts.bin</Key><ETag>\"E-3\"</ETag>"
                                                  "</CompleteMultipartUploadResult>"));
            }
        });
        const QString config = serve(server);
        QVERIFY(!config.isEmpty());

        OssFileUploader worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(config.toStdString());
        // This forces the multipart path.
        worker.SetMultipart(true);
        QVERIFY(worker.startUploadFile(local.toStdString(), "docs/parts.bin"));
        runToEnd(worker, spies);

        // Every row makes five requests: the initiation, three parts and the completion. A wrong
        // CRC-64 therefore shows only after the whole upload.
        QCOMPARE(server.heads().size(), 5);
        QCOMPARE(spies.finished.count(), finished ? 1 : 0);
        if (!finished) {
            const QList<QVariant> failure = spies.failed.first();
            // The failure message must begin with this text.
            QVERIFY2(failure.at(2).toString().startsWith("Crc64 validation failed"),
                     qPrintable(failure.at(2).toString()));
            QCOMPARE(qvariant_cast<OssFileUploader::OssErrorCode>(failure.at(3)), OssFileUploader::OssServiceError);
        }
    }

    void oversizedListingFails_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("directory worker") << false;
        QTest::newRow("download") << true;
    }
    void oversizedListingFails()
    {
        QFETCH(bool, download);
        // More than 8 MiB of entries in one page, which the service never sends.
        const QByteArray page = manyKeysPage(9 * 1024 * 1024);
        RawHttpServer server([&](const QByteArray& head, const RawHttpServer::Write& write) {
            // A fetch would get "object"; the request count below shows that none is made.
            write(isListing(head) ? page : RawHttpServer::answer("200 OK", {}, "object"));
        });
        const QString config = serve(server);
        QVERIFY(!config.isEmpty());

        QString message;
        int code = 0;
        // Both workers start with a listing, and the failure must come from that listing alone.
        if (download) {
            OssFileDownloader worker;
            WorkerSpies spies = spiesOf(worker);
            worker.setConfigFileName(config.toStdString());
            QVERIFY(worker.startDownloadFile("big/k", folder.filePath("oversized.bin").toStdString()));
            runToEnd(worker, spies);
            QCOMPARE(spies.failed.count(), 1);
            message = spies.failed.first().at(2).toString();
            code = spies.failed.first().at(3).toInt();
        } else {
            OssFileWork worker;
            WorkerSpies spies = spiesOf(worker);
            worker.setConfigFileName(config.toStdString());
            QVERIFY(worker.startListFiles("big"));
            runToEnd(worker, spies);
            QCOMPARE(spies.failed.count(), 1);
            // The directory worker's failed signal carries message and code at arguments 4 and 5,
            // the downloader's at 2 and 3.
            message = spies.failed.first().at(4).toString();
            code = spies.failed.first().at(5).toInt();
        }
        // Both paths must report the numeric code 1.
        QCOMPARE(code, 1);
        QVERIFY2(!message.isEmpty(), qPrintable(message));
        // The listing was the one request.
        QCOMPARE(server.heads().size(), 1);
    }

    void stopDuringALargeListing()
    {
        // Just within the bound: the stop comes while the page is parsed.
        const QByteArray page = manyKeysPage(8 * 1024 * 1024 - 4096);
        std::atomic<bool> sent{false};
        RawHttpServer server([&](const QByteArray&, const RawHttpServer::Write& write) {
            write(page);
            // sent is set only after write returned, so the whole page was handed out before the
            // stop.
            sent = true;
        });
        const QString config = serve(server);
        QVERIFY(!config.isEmpty());

        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(config.toStdString());
        QVERIFY(worker.startListFiles("big"));
        // Waits up to 10 s for the page to be sent before stopping the job.
        QTRY_VERIFY_WITH_TIMEOUT(sent, 10000);
        QElapsedTimer clock;
        clock.start();
        // stopFileWork must return true and leave the thread ended.
        QVERIFY(worker.stopFileWork());
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!worker.isRunning());
        qInfo("the stop returned after %lld ms", elapsed);
        // A guard against a hang; how soon it returns is measured, not tested.
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        // After 100 ms more, a stopped job must have emitted neither finished nor failed.
        QTest::qWait(100);
        QCOMPARE(spies.ends(), 0);
    }

    void listingMarkerMustMoveForward_data()
    {
        // The next marker of each page; every page says it is truncated.
        QTest::addColumn<QByteArrayList>("nextMarkers");
        QTest::newRow("empty next marker") << QByteArrayList{""};
        QTest::newRow("next marker unchanged") << QByteArrayList{"photos/a", "photos/a"};
        QTest::newRow("next marker going back") << QByteArrayList{"photos/m", "photos/c"};
    }
    void listingMarkerMustMoveForward()
    {
        QFETCH(QByteArrayList, nextMarkers);

        // Bounded, so that a client which never stops shows as one that finished.
        const int lastPage = 20;
        int pages = 0;
        RawHttpServer server([&](const QByteArray&, const RawHttpServer::Write& write) {
            ++pages;
            const QByteArray key = "photos/k" + QByteArray::number(pages);
            // Past the end of the list the last marker repeats. With {"photos/m", "photos/c"},
            // page 1 gives photos/m, page 2 photos/c, and page 3 would give photos/c again.
            const QByteArray marker = nextMarkers.at(qMin(pages, int(nextMarkers.size())) - 1);
            write(listingPage(key, pages, pages < lastPage, marker));
        });
        const QString config = serve(server);
        QVERIFY(!config.isEmpty());

        OssFileWork worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(config.toStdString());
        QVERIFY(worker.startListFiles("photos"));
        runToEnd(worker, spies);

        QCOMPARE(spies.finished.count(), 0);
        const QList<QVariant> failure = spies.failed.first();
        // The failure names the prefix that was listed.
        QCOMPARE(failure.at(1).toString(), QStringLiteral("photos"));
        QCOMPARE(failure.at(2).toLongLong(), -1);
        QVERIFY2(failure.at(4).toString().contains("marker"), qPrintable(failure.at(4).toString()));
        QCOMPARE(qvariant_cast<OssFileWork::OssErrorCode>(failure.at(5)), OssFileWork::OssServiceError);
        // The page that did not move the listing on is the last one asked for.
        QCOMPARE(server.heads().size(), nextMarkers.size());
        std::vector<OssFileWork::OssFileInfo> infos;
        worker.getAllFilesInfo(infos);
        // Entries from pages before the bad one stay collected: 0 for the empty-marker row and 1
        // for each of the others.
        QCOMPARE(qsizetype(infos.size()), nextMarkers.size() - 1);
    }

    void uploadToFileUrlWritesNoFile()
    {
        // A file URL names the path /<bucket>/<key>: this folder, named as bucket and key.
        const QString relative = QDir::root().relativeFilePath(folder.path());
        const QString bucket = relative.section('/', 0, 0);
        const QString key = relative.section('/', 1) + "/written.bin";
        // A first component under 3 characters or with capitals cannot stand as a bucket name, and
        // the test skips.
        if (bucket.size() < 3 || bucket != bucket.toLower())
            QSKIP("The temporary folder's first component is no bucket name.");
        const QString config =
            TestConfig::writeConfig(folder.filePath("file-url.cfg"), QStringLiteral("file://127.0.0.1"), bucket,
                                    QStringLiteral("HOSTILEKEYID0001"), QStringLiteral("HostileSecret0123"));
        QVERIFY(!config.isEmpty());
        const QString source = folder.filePath("source.bin");
        QVERIFY(TestConfig::writeFile(source, "would land in a local file"));

        OssFileUploader worker;
        WorkerSpies spies = spiesOf(worker);
        worker.setConfigFileName(config.toStdString());
        QVERIFY(worker.startUploadFile(source.toStdString(), key.toStdString()));
        runToEnd(worker, spies);

        // The upload must fail with OssServiceError and leave no written.bin in this folder.
        QVERIFY(!QFileInfo::exists(folder.filePath("written.bin")));
        QCOMPARE(spies.failed.count(), 1);
        QCOMPARE(qvariant_cast<OssFileUploader::OssErrorCode>(spies.failed.first().at(3)),
                 OssFileUploader::OssServiceError);
    }
};

// Builds main around a QCoreApplication, so the tests run without a GUI.
QTEST_GUILESS_MAIN(TestHostileServer)
#include "tst_HostileServer.moc"
