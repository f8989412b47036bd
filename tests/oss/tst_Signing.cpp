// The V1 signature, the canonical forms it is computed over, key encoding,
// endpoint parsing and CRC-64, checked against published vectors.
#include "Crc64.h"
#include "HttpDate.h"
#include "Signer.h"
#include "Url.h"

#include <QTest>

using namespace AlibabaCloud::OSS;

namespace {

// Secret used for every expected signature in this file; changing it invalidates each base64 value
// in signature_data() and in ossHeadersAreLoweredTrimmedAndSorted().
const char* const kSecret = "ExampleSecret0123456789abcdefEXAMPLE";
// Date header value for every signed vector; dateIsRfc1123InGmt() also pins it to the time
// 1748419200, so the vectors and the date formatter agree on one instant.
const char* const kDate = "Wed, 28 May 2025 08:00:00 GMT";

} // namespace

// Qt Test data-driven cases: each slot ending in _data builds named rows, and the slot of the same
// name without the suffix reads one row at a time through QFETCH.
class TestSigning : public QObject
{
    Q_OBJECT

private slots:
    void signature_data();
    void signature();
    void canonicalizedResource_data();
    void canonicalizedResource();
    void ossHeadersAreLoweredTrimmedAndSorted();
    void ossDateIsTheSignedDate();
    void keyEncoding_data();
    void keyEncoding();
    void endpoint_data();
    void endpoint();
    void crc64_data();
    void crc64();
    void dateIsRfc1123InGmt();
};

// An empty contentMd5 or contentType column means the header is left out entirely, not sent with
// an empty value; signature() makes that distinction.
void TestSigning::signature_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("contentMd5");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("expected");

    // Listing a bucket signs the bucket alone, keeping its trailing slash.
    QTest::newRow("ListObjects") << "GET"
                                 << ""
                                 << ""
                                 << "/examplebucket/"
                                 << "LiKUf54m1dIWloLR4e+oVGP0JAw=";
    // The key enters the resource raw, blank included; percent-encoding is only for the request
    // URL (see keyEncoding).
    QTest::newRow("GetObject") << "GET"
                               << ""
                               << ""
                               << "/examplebucket/docs/hello world.txt"
                               << "gfalTQic8q3/DrkWWB0fbpWvTes=";
    // A sub-resource without a value is signed as a bare name, with no "=".
    QTest::newRow("InitiateMultipartUpload") << "POST"
                                             << ""
                                             << ""
                                             << "/examplebucket/big.bin?uploads"
                                             << "skMm5lIHGxWIB53UvmswKoxTFgQ=";
    QTest::newRow("UploadPart") << "PUT"
                                << ""
                                << ""
                                << "/examplebucket/big.bin?partNumber=1&uploadId=0004B999EF518A1FE585B0C9"
                                << "dFHcS7B3pSoKfNxzq7Bq+WlO45A=";
    // The only row with a Content-Type but no Content-MD5, so the MD5 line stays empty while the
    // type line is filled.
    QTest::newRow("CompleteMultipartUpload") << "POST"
                                             << ""
                                             << "application/xml"
                                             << "/examplebucket/big.bin?uploadId=0004B999EF518A1FE585B0C9"
                                             << "XFiEIbUkI1Pjmd0OsPTKcAwnt/w=";
    // Both optional headers set: the one row where every line of the string to sign carries a
    // value.
    QTest::newRow("DeleteMultipleObjects") << "POST"
                                           << "FHDVahYIPMsEyA3n9cnapQ=="
                                           << "application/xml"
                                           << "/examplebucket/?delete"
                                           << "hM3ahL/wKwVEWwIjUgz/8uBclVE=";
}

// Builds the headers from Date plus whichever optional values the row gives, derives the string to
// sign from method, headers and resource, then signs it with kSecret and compares the base64 text.
void TestSigning::signature()
{
    QFETCH(QString, method);
    QFETCH(QString, contentMd5);
    QFETCH(QString, contentType);
    QFETCH(QString, resource);
    QFETCH(QString, expected);

    HeaderCollection headers{{"Date", kDate}};
    // Adding only non-empty values keeps rows with "" free of the header, which is what their
    // expected signatures were computed for.
    if (!contentMd5.isEmpty())
        headers["Content-MD5"] = contentMd5.toStdString();
    if (!contentType.isEmpty())
        headers["Content-Type"] = contentType.toStdString();
    const std::string toSign = Signer::stringToSign(method.toStdString(), headers, resource.toStdString());
    // Compared as QString so that a mismatch prints both signatures in the failure message.
    QCOMPARE(QString::fromStdString(Signer::signature(kSecret, toSign)), expected);
}

// Parameters are written as "name=value" strings; "uploads=" stands for a parameter with an empty
// value.
void TestSigning::canonicalizedResource_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QString>("expected");

    QTest::newRow("bucket keeps its trailing slash") << "" << QStringList() << "/examplebucket/";
    // None of these listing parameters is a signed sub-resource, so the result is the bare bucket,
    // however many are passed.
    QTest::newRow("listing parameters are not signed")
        << "" << QStringList{"prefix=a/", "marker=m", "max-keys=2", "delimiter=/", "encoding-type=url"}
        << "/examplebucket/";
    // Blank, plus and tilde stay as they are; the same key would be percent-encoded by
    // Url::encode.
    QTest::newRow("raw key, not percent-encoded")
        << "docs/hello world+~.txt" << QStringList() << "/examplebucket/docs/hello world+~.txt";
    QTest::newRow("bare sub-resource") << "big.bin" << QStringList{"uploads="} << "/examplebucket/big.bin?uploads";
    // Given uploadId first, expected partNumber first: 'p' (0x70) sorts before 'u' (0x75).
    QTest::newRow("sorted by byte value")
        << "big.bin" << QStringList{"uploadId=ID", "partNumber=3"} << "/examplebucket/big.bin?partNumber=3&uploadId=ID";
    // encoding-type is dropped even next to a signed parameter like uploadId.
    QTest::newRow("complete ignores encoding-type")
        << "big.bin" << QStringList{"uploadId=ID", "encoding-type=url"} << "/examplebucket/big.bin?uploadId=ID";
    // The empty-valued acl becomes a bare name and sorts first: 'a' (0x61) < 'r' (0x72) < 'u'
    // (0x75), so response overrides share one ordering with the other sub-resources.
    QTest::newRow("overrides sorted with the rest")
        << "O" << QStringList{"uploadId=U", "response-content-type=T", "acl="}
        << "/examplebucket/O?acl&response-content-type=T&uploadId=U";
}

// Turns each "name=value" row entry into a ParameterCollection entry and checks the canonical
// resource for the fixed bucket "examplebucket".
void TestSigning::canonicalizedResource()
{
    QFETCH(QString, key);
    QFETCH(QStringList, parameters);
    QFETCH(QString, expected);

    ParameterCollection collection;
    for (const QString& p : parameters) {
        // Splits at the first '=', so a value may itself hold '='; "uploads=" gives name "uploads"
        // and value "". Every row carries a '='.
        const qsizetype eq = p.indexOf('=');
        collection[p.left(eq).toStdString()] = p.mid(eq + 1).toStdString();
    }
    QCOMPARE(QString::fromStdString(Signer::canonicalizedResource("examplebucket", key.toStdString(), collection)),
             expected);
}

// Header names arrive in mixed case and in no particular order, and one value is padded with
// blanks.
void TestSigning::ossHeadersAreLoweredTrimmedAndSorted()
{
    // The worked example: PUT with MD5, type, and two x-oss-meta headers.
    const HeaderCollection headers{{"Content-MD5", "EQP2UOssKS0XmgMtKpew9Q=="},
                                   {"Content-Type", "text/plain"},
                                   {"Date", kDate},
                                   {"X-OSS-Meta-Tag", "demo"},
                                   {"x-oss-meta-author", "   alice  "},
                                   {"Content-Length", "12"}};
    // Names lowered, the value "   alice  " trimmed to "alice", lines sorted so author precedes
    // tag; Content-MD5, Content-Type, Date and Content-Length are not x-oss headers and do not
    // appear here.
    QCOMPARE(Signer::canonicalizedOssHeaders(headers), std::string("x-oss-meta-author:alice\nx-oss-meta-tag:demo\n"));
    const std::string toSign = Signer::stringToSign("PUT", headers, "/examplebucket/docs/hello world.txt");
    // The same headers signed in full: the MD5 and type lines plus the canonical x-oss lines from
    // the check above.
    QCOMPARE(Signer::signature(kSecret, toSign), std::string("x2gu5E2LN3sady6swFfpLYyTJbb="));
}

// The expected string spells out the layout: method, MD5, type and date lines, then each x-oss
// header line, then the resource, each joined by a newline.
void TestSigning::ossDateIsTheSignedDate()
{
    // With x-oss-date the Date header no longer counts; the value is signed in
    // the date line and again among the x-oss-* headers.
    const HeaderCollection headers{{"Date", "Thu, 01 Jan 2015 00:00:00 GMT"}, {"x-oss-date", kDate}};
    // "GET\n\n\n" is the method line followed by empty MD5 and type lines; the 2015 Date value
    // appears nowhere in the expected string.
    QCOMPARE(Signer::stringToSign("GET", headers, "/examplebucket/docs/hello world.txt"),
             std::string("GET\n\n\n") + kDate + "\nx-oss-date:" + kDate + "\n/examplebucket/docs/hello world.txt");
}

// Expected output uses upper-case hex digits for every escaped byte.
void TestSigning::keyEncoding_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("blank is %20") << "hello world.txt"
                                  << "hello%20world.txt";
    QTest::newRow("plus is %2B") << "a+b"
                                 << "a%2Bb";
    QTest::newRow("unreserved and slash kept") << "dir/A-z_0.9~"
                                               << "dir/A-z_0.9~";
    // '%' is escaped to %25 as well, which is what lets keyEncoding() decode the result back to
    // the original key.
    QTest::newRow("reserved encoded") << "%#?&="
                                      << "%25%23%3F%26%3D";
    // Non-ASCII characters are encoded byte by byte from UTF-8: é is the two bytes C3 A9 and ü is
    // C3 BC, while the slash between them is kept.
    QTest::newRow("UTF-8 bytes, upper-case hex") << QString::fromUtf8("é/ü") << "%C3%A9/%C3%BC";
}

// Checks the encoding against the row and then decodes it again, requiring the original key back,
// so encoding must lose nothing: "a+b" → "a%2Bb" → "a+b".
void TestSigning::keyEncoding()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const std::string encoded = Url::encode(key.toStdString(), true);
    QCOMPARE(QString::fromStdString(encoded), expected);
    QCOMPARE(QString::fromStdString(Url::decode(encoded)), key);
}

// httpsByDefault chooses the scheme used when the endpoint names none; an empty port column means
// the endpoint gave no port.
void TestSigning::endpoint_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("httpsByDefault");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("isIp");

    QTest::newRow("IP with scheme and port") << "http://127.0.0.1:9000" << false << "http"
                                             << "127.0.0.1"
                                             << "9000" << true;
    QTest::newRow("name without scheme") << "oss-cn-hangzhou.aliyuncs.com" << false << "http"
                                         << "oss-cn-hangzhou.aliyuncs.com"
                                         << "" << false;
    QTest::newRow("scheme from the configuration") << "oss-cn-hangzhou.aliyuncs.com" << true << "https"
                                                   << "oss-cn-hangzhou.aliyuncs.com"
                                                   << "" << false;
    // An explicit scheme overrides the configured default, is compared without regard to case and
    // comes back in lower case.
    QTest::newRow("own scheme wins, trailing slash dropped") << "HTTPS://example.com/" << false << "https"
                                                             << "example.com"
                                                             << "" << false;
    // An IPv6 literal keeps its brackets in the host and still counts as an IP address.
    QTest::newRow("bracketed IPv6") << "http://[::1]:8080" << false << "http"
                                    << "[::1]"
                                    << "8080" << true;
    // Surrounding blanks are trimmed before parsing; without a scheme, the port is still split off
    // the host.
    QTest::newRow("IP without scheme") << " 10.0.0.1:80 " << false << "http"
                                       << "10.0.0.1"
                                       << "80" << true;
}

void TestSigning::endpoint()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, httpsByDefault);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, isIp);

    // The bool column becomes the fallback scheme handed to parseEndpoint.
    const Url::Endpoint e = Url::parseEndpoint(endpoint.toStdString(), httpsByDefault ? Http::HTTPS : Http::HTTP);
    QCOMPARE(QString::fromStdString(e.scheme), scheme);
    QCOMPARE(QString::fromStdString(e.host), host);
    QCOMPARE(QString::fromStdString(e.port), port);
    QCOMPARE(e.isIp, isIp);
}

// An empty input must give 0, which the split check in crc64() also relies on when both pieces are
// empty.
void TestSigning::crc64_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint64>("expected");

    QTest::newRow("empty") << QByteArray() << quint64(0);
    // The row name marks this as the check value for the nine ASCII digits "123456789".
    QTest::newRow("check value") << QByteArray("123456789") << quint64(0x995DC9BBDF1939FAULL);
    // Same value as the emulator's independent implementation gives.
    QTest::newRow("hello world") << QByteArray("hello world") << quint64(5981764153023615706ULL);
}

// Computes the CRC in one pass and again in two uneven pieces, the second Crc64 seeded with the
// first one's value; both must match, so the constructor argument continues a running CRC.
void TestSigning::crc64()
{
    QFETCH(QByteArray, data);
    QFETCH(quint64, expected);

    Crc64 whole;
    whole.update(data.constData(), static_cast<size_t>(data.size()));
    QCOMPARE(quint64(whole.value()), expected);

    // Fed in uneven pieces, and continued from an earlier value.
    Crc64 head;
    // Integer division: "hello world" (11 bytes) is cut after 3 bytes into "hel" and "lo world";
    // an empty input gives a cut of 0 and two empty updates.
    const qsizetype cut = data.size() / 3;
    head.update(data.constData(), static_cast<size_t>(cut));
    Crc64 tail(head.value());
    tail.update(data.constData() + cut, static_cast<size_t>(data.size() - cut));
    QCOMPARE(quint64(tail.value()), expected);
}

// Formatting 1748419200 must reproduce kDate, and parsing the ISO 8601 form of that instant, with
// milliseconds and a Z suffix, must return the same number; unparseable text returns -1.
void TestSigning::dateIsRfc1123InGmt()
{
    QCOMPARE(HttpDate::format(1748419200), std::string(kDate));
    QCOMPARE(HttpDate::parseIso8601("2025-05-28T08:00:00.000Z"), std::time_t(1748419200));
    QCOMPARE(HttpDate::parseIso8601("garbage"), std::time_t(-1));
}

// QTEST_APPLESS_MAIN runs the slots without creating any application object, since nothing here
// needs an event loop.
QTEST_APPLESS_MAIN(TestSigning)
#include "tst_Signing.moc"
