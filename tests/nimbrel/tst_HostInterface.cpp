// A host of libNimbrel, built from the one header a host includes. Every exported class,
// operation and signal is named here with the type a host compiles against, so a change
// of the library's interface fails the build or the link of this test; the parts that
// need no storage service are then run as a host runs them.
#include <Nimbrel.h>

#include "WorkerList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace Nimbrel;

namespace {

// Taking an operation's address as the declared pointer type fails to compile when its
// signature changes, and fails to link when the library stops exporting it.
template <typename Pointer>
bool named(Pointer pointer)
{
    // The QVERIFY only sees a non-null address; the real check already happened when the argument
    // was converted to Pointer, at compile time for the signature and at link time for the export.
    return pointer != nullptr;
}

// Being constexpr, this is evaluated inside static_assert. A worker that lacks one of these
// enumerators fails to compile, and one that renumbers it fails the assertion, so every worker
// must carry the same six codes with the same values.
template <typename Worker>
constexpr bool declaresErrorCodes()
{
    return Worker::OssServiceError == 1 && Worker::FileOperationError == 4 && Worker::ConfigFileError == 5
           && Worker::OpenSourceFileError == 6 && Worker::OpenDestFileError == 7 && Worker::InvalidParameter == 8;
}

// These run when the test is built, not when it runs. A host that stores or compares the integer
// values of the codes would otherwise silently misread a renumbered one.
static_assert(declaresErrorCodes<OssFileDownloader>());
static_assert(declaresErrorCodes<OssFileUploader>());
static_assert(declaresErrorCodes<OssFileWork>());
static_assert(declaresErrorCodes<OssServerStatus>());
static_assert(declaresErrorCodes<OssFileEncryption>());
static_assert(declaresErrorCodes<OssFileDecryption>());
// OssFileWork's work kinds are fixed the same way as the error codes, each value checked one by
// one.
static_assert(OssFileWork::None == -1 && OssFileWork::ListFiles == 0 && OssFileWork::ListFileInfo == 1
              && OssFileWork::RemoveFiles == 2);
// The uploader's part size is a compile-time constant of the interface, so a host sees a change of
// it as a failed build here.
static_assert(OssFileUploader::partSize == 102400);

// The SOVERSION whose interface the size table of exportedClassesKeepTheirSizes()
// holds. A host allocates the exported classes and records at the sizes its
// headers gave them, so a change of one is a new interface: edit that table and
// raise this number and the library's SOVERSION (nimbrel/CMakeLists.txt) with it.
constexpr int kRecordedSoVersion = 2;
// The table's sizes hold where a pointer takes 8 bytes and a std::string 32
// (64-bit libstdc++).
constexpr bool kRecordedAbi = sizeof(void*) == 8 && sizeof(std::string) == 32;

// A host may call the uploader's two upload ways from a subclass.
class HostUploader : public OssFileUploader
{
public:
    using OssFileUploader::UploadMultiPartFile;
    using OssFileUploader::UploadWholeFile;
};

// Searches only the workers in WorkerList::kWorkers, comparing the namespace-qualified name that
// className() returns. It returns nullptr for a class not in the list, and signalSignatures then
// fails on its QVERIFY(meta).
const QMetaObject* metaObjectOf(const QString& className)
{
    for (const WorkerList::Entry& entry : WorkerList::kWorkers) {
        if (QLatin1String(entry.metaObject->className()) == className)
            return entry.metaObject;
    }
    return nullptr;
}

// An unreadable or missing file yields an empty QByteArray rather than an error. The regex scans
// over it then simply find nothing, which everyExportedWorkerIsListed guards against with its
// isEmpty check.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Headers a host may include beside ours: Qt's and the standard library's.
bool isQtOrStandardHeader(const QString& name)
{
    // For example, <QThread> and <QtCore/qobject.h> pass because they start with 'Q', and <vector>
    // passes because it has neither '.' nor '/'. <stdint.h> or <boost/x.hpp> would be rejected.
    return name.startsWith(QLatin1Char('Q')) || !name.contains(QRegularExpression(QStringLiteral("[./]")));
}

// The QThread subclasses that the headers Nimbrel.h includes export.
QSet<QString> workersNimbrelHExports()
{
    const QDir include(QStringLiteral(NIMBREL_INCLUDE_DIR));
    // Matches only quoted includes written at the very start of a line with a single space.
    // Nimbrel.h's angle-bracket includes are skipped, and each captured path is resolved against
    // the include directory.
    const QRegularExpression includeLine(QStringLiteral("^#include \"([^\"]+)\""), QRegularExpression::MultilineOption);
    // Counts only classes that are marked NIMBREL_EXPORT and derive publicly and directly from
    // QThread. A worker derived through an intermediate class would not be found.
    const QRegularExpression workerClass(
        QStringLiteral("\\bclass\\s+NIMBREL_EXPORT\\s+(\\w+)\\s*:\\s*public\\s+QThread\\b"));
    QSet<QString> workers;
    // Only one level is scanned: the headers Nimbrel.h includes, not the headers those include in
    // turn.
    auto includes = includeLine.globalMatch(QString::fromUtf8(contentOf(include.filePath("Nimbrel.h"))));
    while (includes.hasNext()) {
        const QString header = QString::fromUtf8(contentOf(include.filePath(includes.next().captured(1))));
        auto classes = workerClass.globalMatch(header);
        while (classes.hasNext())
            workers.insert(QStringLiteral("Nimbrel::") + classes.next().captured(1));
    }
    return workers;
}

} // namespace

// QTest runs the private slots in declaration order. Each *_data slot fills the rows for the slot
// of the same name without the suffix, which then runs once per row.
class TestHostInterface : public QObject
{
    Q_OBJECT

private slots:
    void operationsKeepTheirTypes();
    void signalsKeepTheirTypes();
    void signalSignatures_data();
    void signalSignatures();
    void classesKeepTheirNames();
    void everyExportedWorkerIsListed();
    void publicHeadersIncludeNoInternals_data();
    void publicHeadersIncludeNoInternals();
    void exportedClassesKeepTheirSizes_data();
    void exportedClassesKeepTheirSizes();
    void sizesBelongToTheSoVersion();
    void packageQueriesFindNothing();
    void cipherRoundTrip();
    void cipherCopiesKeepTablesAndKey();
    void cryptWorkersRunForAHost();
    void storageWorkersReportAMissingConfiguration();
};

// Name stands for the const std::string& parameter type that most operations take, so each pointer
// type reads as the host's declaration would.
void TestHostInterface::operationsKeepTheirTypes()
{
    using Name = const std::string&;

    QVERIFY(named<bool (*)(bool)>(&OssInitialize));
    QVERIFY(named<bool (*)()>(&OssUninitialize));

    QVERIFY(named<void (OssFileDownloader::*)(Name)>(&OssFileDownloader::setConfigFileName));
    QVERIFY(named<bool (OssFileDownloader::*)(Name, Name)>(&OssFileDownloader::startDownloadFile));
    QVERIFY(named<bool (OssFileDownloader::*)()>(&OssFileDownloader::stopDownloadFile));
    QVERIFY(named<void (*)(size_t, int64_t, int64_t, void*)>(&OssFileDownloader::DownloadProgressCallback));
    QVERIFY(named<void (OssFileDownloader::*)(size_t, int64_t, int64_t)>(&OssFileDownloader::onSigDownloadProgress));

    QVERIFY(named<void (OssFileUploader::*)(Name)>(&OssFileUploader::setConfigFileName));
    QVERIFY(named<bool (OssFileUploader::*)(bool)>(&OssFileUploader::SetMultipart));
    QVERIFY(named<bool (OssFileUploader::*)(Name, Name)>(&OssFileUploader::startUploadFile));
    QVERIFY(named<bool (OssFileUploader::*)()>(&OssFileUploader::stopUploadFile));
    QVERIFY(named<void (*)(size_t, int64_t, int64_t, void*)>(&OssFileUploader::UploadProgressCallback));
    QVERIFY(named<void (OssFileUploader::*)(size_t, int64_t, int64_t)>(&OssFileUploader::onSigUploadProgress));
    // The protected upload methods are reached through HostUploader's using-declarations. A host
    // subclass depends on them staying accessible with these signatures.
    QVERIFY(named<bool (HostUploader::*)()>(&HostUploader::UploadWholeFile));
    QVERIFY(named<bool (HostUploader::*)()>(&HostUploader::UploadMultiPartFile));

    QVERIFY(named<void (OssFileWork::*)(Name)>(&OssFileWork::setConfigFileName));
    QVERIFY(named<bool (OssFileWork::*)(Name)>(&OssFileWork::startListFiles));
    QVERIFY(named<bool (OssFileWork::*)(Name)>(&OssFileWork::startListFileInfo));
    QVERIFY(named<bool (OssFileWork::*)(const std::vector<std::string>&)>(&OssFileWork::startRemoveFiles));
    QVERIFY(named<bool (OssFileWork::*)()>(&OssFileWork::stopFileWork));
    QVERIFY(named<bool (OssFileWork::*)(std::vector<OssFileWork::OssFileInfo>&)>(&OssFileWork::getAllFilesInfo));
    // Assigning string literals checks that the fields accept them. The zero comparison shows that
    // a default-constructed entry has fileSize 0, which a host reading an unfilled entry relies
    // on.
    OssFileWork::OssFileInfo info;
    info.fileName = "a";
    info.lastModified = "b";
    QCOMPARE(info.fileSize, int64_t(0));

    QVERIFY(named<void (OssServerStatus::*)(Name, int)>(&OssServerStatus::setConfigFileName));
    QVERIFY(named<bool (OssServerStatus::*)()>(&OssServerStatus::startDetect));
    QVERIFY(named<bool (OssServerStatus::*)()>(&OssServerStatus::stopDetect));
    QVERIFY(named<bool (OssServerStatus::*)(const QString&)>(&OssServerStatus::isHostConnected));

    QVERIFY(named<bool (OssFileEncryption::*)(Name, Name)>(&OssFileEncryption::startEncryptionFile));
    QVERIFY(named<bool (OssFileEncryption::*)()>(&OssFileEncryption::stopEncryptionFile));
    QVERIFY(named<bool (OssFileEncryption::*)() const>(&OssFileEncryption::isSuccessful));
    QVERIFY(named<bool (OssFileDecryption::*)(Name, Name)>(&OssFileDecryption::startDecryptionFile));
    QVERIFY(named<bool (OssFileDecryption::*)()>(&OssFileDecryption::stopDecryptionFile));
    QVERIFY(named<bool (OssFileDecryption::*)() const>(&OssFileDecryption::isSuccessful));

    using Parser = ConfigFileParser;
    QVERIFY(named<bool (Parser::*)(Name, OssLoginInfo&)>(&Parser::ParseOssLoginInfo));
    // Both Stringsplit overloads are named, one taking a string delimiter and one a char, so
    // neither overload can disappear unnoticed.
    QVERIFY(named<void (Parser::*)(Name, Name, std::vector<std::string>&)>(&Parser::Stringsplit));
    QVERIFY(named<void (Parser::*)(Name, char, std::vector<std::string>&)>(&Parser::Stringsplit));
    QVERIFY(named<bool (Parser::*)(Name, Name, SoftPackInfo&)>(&Parser::QuerySoftPackageInfo));
    QVERIFY(named<bool (Parser::*)(Name, Name, Name, Name, Name, Name, SoftPackInfo&)>(&Parser::QueryFwPackageInfo));

    using QuilmAes::Aes;
    using State = unsigned char[4][4];
    QVERIFY(named<int (Aes::*)(unsigned char*, int, unsigned char*, int)>(&Aes::AesEncode));
    QVERIFY(named<int (Aes::*)(unsigned char*, int, unsigned char*, int)>(&Aes::AesDecode));
    QVERIFY(named<int (Aes::*)(Name, unsigned char*, int)>(&Aes::AesEncode));
    QVERIFY(named<int (Aes::*)(Name, unsigned char*, int)>(&Aes::AesDecode));
    QVERIFY(named<int (Aes::*)(unsigned char*, int)>(&Aes::KeyExpansion));
    QVERIFY(named<int (Aes::*)(unsigned char*, State)>(&Aes::TranSTRtoArray));
    QVERIFY(named<int (Aes::*)(unsigned char*, State)>(&Aes::TranArraytoSTR));
    QVERIFY(named<int (Aes::*)(State, unsigned int*)>(&Aes::AddRoundKey));
    QVERIFY(named<int (Aes::*)(State)>(&Aes::TranBytes));
    QVERIFY(named<int (Aes::*)(State)>(&Aes::InvTranBytes));
    QVERIFY(named<int (Aes::*)(State)>(&Aes::ShiftRows));
    QVERIFY(named<int (Aes::*)(State)>(&Aes::InvShiftRows));
    QVERIFY(named<int (Aes::*)(State)>(&Aes::MixCols));
    QVERIFY(named<int (Aes::*)(State)>(&Aes::InvMixCols));
    QVERIFY(named<unsigned char (Aes::*)(unsigned char, unsigned char)>(&Aes::Gmul));
    // Checks that both tables are exported as indexable arrays, and that the reverse table maps
    // back what the forward table maps, 0 to 0x63 and back to 0.
    QCOMPARE(QuilmAes::sbox[0], static_cast<unsigned char>(0x63));
    QCOMPARE(QuilmAes::reverse_sbox[0x63], static_cast<unsigned char>(0));
}

// Each signal connected as a host connects it, to a function of exactly its arguments.
void TestHostInterface::signalsKeepTheirTypes()
{
    // The function-pointer form of connect checks the types at compile time. Each lambda takes
    // exactly the signal's arguments, so a removed argument or a changed type fails the build. An
    // added argument would still compile, which signalSignatures catches. The objects are never
    // started.
    OssFileDownloader downloader;
    QVERIFY(connect(&downloader, &OssFileDownloader::sigFileDownloadProgress, this,
                    [](QString, QString, qint64, qint64) {}));
    QVERIFY(connect(&downloader, &OssFileDownloader::sigFileDownloadFinished, this, [](QString, QString) {}));
    QVERIFY(connect(&downloader, &OssFileDownloader::sigFileDownloadFailed, this,
                    [](QString, QString, QString, OssFileDownloader::OssErrorCode) {}));

    OssFileUploader uploader;
    QVERIFY(connect(&uploader, &OssFileUploader::sigFileUploadProgress, this, [](QString, QString, qint64, qint64) {}));
    QVERIFY(connect(&uploader, &OssFileUploader::sigFileUploadFinished, this, [](QString, QString) {}));
    QVERIFY(connect(&uploader, &OssFileUploader::sigFileUploadFailed, this,
                    [](QString, QString, QString, OssFileUploader::OssErrorCode) {}));

    OssFileWork work;
    QVERIFY(connect(&work, &OssFileWork::sigFileWorkProgress, this, [](int, QString, qint64, qint64) {}));
    QVERIFY(connect(&work, &OssFileWork::sigFileWorkFinished, this, [](int, QString, qint64, qint64) {}));
    QVERIFY(connect(&work, &OssFileWork::sigFileWorkFailed, this,
                    [](int, QString, qint64, qint64, QString, OssFileWork::OssErrorCode) {}));

    OssServerStatus status;
    QVERIFY(connect(&status, &OssServerStatus::sigNetworkStatus, this, [](QString) {}));

    OssFileEncryption encryption;
    QVERIFY(
        connect(&encryption, &OssFileEncryption::sigEncryptionProgress, this, [](QString, QString, qint64, qint64) {}));
    QVERIFY(connect(&encryption, &OssFileEncryption::sigEncryptionFinished, this, [](QString, QString) {}));
    QVERIFY(connect(&encryption, &OssFileEncryption::sigEncryptionFailed, this,
                    [](QString, QString, OssFileEncryption::OssErrorCode) {}));

    OssFileDecryption decryption;
    QVERIFY(
        connect(&decryption, &OssFileDecryption::sigDecryptionProgress, this, [](QString, QString, qint64, qint64) {}));
    QVERIFY(connect(&decryption, &OssFileDecryption::sigDecryptionFinished, this, [](QString, QString) {}));
    QVERIFY(connect(&decryption, &OssFileDecryption::sigDecryptionFailed, this,
                    [](QString, QString, OssFileDecryption::OssErrorCode) {}));
}

// Rows are named by signature so a failure names the signal. The error-code type is matched as the
// string the meta-object stores, so a change in how the header spells it fails here even though
// the C++ type is the same.
void TestHostInterface::signalSignatures_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QByteArray>("signature");

    const auto row = [](const char* className, const char* signature) {
        QTest::addRow("%s", signature) << QString::fromLatin1(className) << QByteArray(signature);
    };
    row("Nimbrel::OssFileDownloader", "sigFileDownloadProgress(QString,QString,qint64,qint64)");
    row("Nimbrel::OssFileDownloader", "sigFileDownloadFinished(QString,QString)");
    row("Nimbrel::OssFileDownloader", "sigFileDownloadFailed(QString,QString,QString,OssFileDownloader::OssErrorCode)");
    row("Nimbrel::OssFileUploader", "sigFileUploadProgress(QString,QString,qint64,qint64)");
    row("Nimbrel::OssFileUploader", "sigFileUploadFinished(QString,QString)");
    row("Nimbrel::OssFileUploader", "sigFileUploadFailed(QString,QString,QString,OssFileUploader::OssErrorCode)");
    row("Nimbrel::OssFileWork", "sigFileWorkProgress(int,QString,qint64,qint64)");
    row("Nimbrel::OssFileWork", "sigFileWorkFinished(int,QString,qint64,qint64)");
    row("Nimbrel::OssFileWork", "sigFileWorkFailed(int,QString,qint64,qint64,QString,OssFileWork::OssErrorCode)");
    row("Nimbrel::OssServerStatus", "sigNetworkStatus(QString)");
    row("Nimbrel::OssFileEncryption", "sigEncryptionProgress(QString,QString,qint64,qint64)");
    row("Nimbrel::OssFileEncryption", "sigEncryptionFinished(QString,QString)");
    row("Nimbrel::OssFileEncryption", "sigEncryptionFailed(QString,QString,OssFileEncryption::OssErrorCode)");
    row("Nimbrel::OssFileDecryption", "sigDecryptionProgress(QString,QString,qint64,qint64)");
    row("Nimbrel::OssFileDecryption", "sigDecryptionFinished(QString,QString)");
    row("Nimbrel::OssFileDecryption", "sigDecryptionFailed(QString,QString,OssFileDecryption::OssErrorCode)");
}

// The signatures a host names in SIGNAL() connections and in queued calls.
void TestHostInterface::signalSignatures()
{
    QFETCH(QString, className);
    QFETCH(QByteArray, signature);
    const QMetaObject* meta = metaObjectOf(className);
    QVERIFY(meta);
    // indexOfSignal returns -1 when no signal has exactly this normalized signature, for example
    // when one argument was added. The signature itself is then printed as the failure message.
    const int index = meta->indexOfSignal(signature.constData());
    QVERIFY2(index >= 0, signature.constData());
    QCOMPARE(meta->method(index).methodType(), QMetaMethod::Signal);
}

// Names hosts use as they are spelt, and the one class that has nothing but its name.
void TestHostInterface::classesKeepTheirNames()
{
    // OssFielConfig must have no parent by default. Its method count equal to QObject's shows that
    // it declares no signals, slots or invokables of its own.
    OssFielConfig config;
    QCOMPARE(config.metaObject()->className(), "Nimbrel::OssFielConfig");
    QVERIFY(!config.parent());
    QCOMPARE(config.metaObject()->methodCount(), QObject::staticMetaObject.methodCount());
    // The direct superclass must be QThread itself, so a worker moved under an intermediate class
    // fails here.
    for (const WorkerList::Entry& entry : WorkerList::kWorkers)
        QCOMPARE(entry.metaObject->superClass(), &QThread::staticMetaObject);
}

// The tests that cover every worker take them from the list; one missing
// there would simply not be covered.
void TestHostInterface::everyExportedWorkerIsListed()
{
    // The comparison runs in both directions, so a renamed worker is reported twice: once as
    // exported but unlisted, and once as listed but not exported.
    QSet<QString> listed;
    for (const WorkerList::Entry& entry : WorkerList::kWorkers)
        listed.insert(QString::fromLatin1(entry.metaObject->className()));
    const QSet<QString> exported = workersNimbrelHExports();
    // Without this check, a scan that found nothing, from an unreadable Nimbrel.h or a changed
    // declaration style, would let the first loop pass with no iterations.
    QVERIFY2(!exported.isEmpty(), "no worker found through " NIMBREL_INCLUDE_DIR "/Nimbrel.h");
    for (const QString& worker : exported)
        QVERIFY2(listed.contains(worker),
                 qPrintable(worker + " is exported but missing from tests/nimbrel/WorkerList.h"));
    for (const QString& worker : listed)
        QVERIFY2(exported.contains(worker), qPrintable(worker + " is listed but not exported through Nimbrel.h"));
}

void TestHostInterface::publicHeadersIncludeNoInternals_data()
{
    QTest::addColumn<QString>("header");
    const QDir include(QStringLiteral(NIMBREL_INCLUDE_DIR));
    // Every .h file under the include directory is visited, subdirectories included. Each row is
    // named by the path relative to that directory, such as "sub/x.h".
    QDirIterator headers(include.path(), {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (headers.hasNext()) {
        const QString header = include.relativeFilePath(headers.next());
        QTest::newRow(qPrintable(header)) << header;
    }
}

// include/ holds only what a host includes: the internals of the exported
// classes stay beside the sources, behind their private pointers, so that
// they can change without changing what a host compiled against.
void TestHostInterface::publicHeadersIncludeNoInternals()
{
    QFETCH(QString, header);
    const QDir include(QStringLiteral(NIMBREL_INCLUDE_DIR));
    QVERIFY2(!header.endsWith(QLatin1String("_p.h")), "a private header in include/");
    // Spaces are allowed around '#' and "include". Group 1 captures the bracket kind and group 2
    // the header name.
    const QRegularExpression includeLine(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"),
                                         QRegularExpression::MultilineOption);
    auto includes = includeLine.globalMatch(QString::fromUtf8(contentOf(include.filePath(header))));
    while (includes.hasNext()) {
        const QRegularExpressionMatch match = includes.next();
        const QString name = match.captured(2);
        // Angle-bracket includes are judged by name only. Quoted ones must exist relative to the
        // include directory's root, not to the including header's own folder, so a header in sub/
        // that includes "x.h" needs include/x.h.
        if (match.captured(1) == QLatin1String("<")) {
            QVERIFY2(isQtOrStandardHeader(name), qPrintable("includes <" + name + ">, which a host does not have"));
            continue;
        }
        QVERIFY2(!name.endsWith(QLatin1String("_p.h")), qPrintable("includes the private header " + name));
        QVERIFY2(QFileInfo::exists(include.filePath(name)),
                 qPrintable("includes " + name + ", which is not in include/"));
    }
}

void TestHostInterface::exportedClassesKeepTheirSizes_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("recorded");

    // Each row carries the compiled sizeof and the recorded number. The comparison happens in the
    // test slot, so each class fails as its own row with both numbers in the message.
    const auto row = [](const char* name, size_t size, qsizetype recorded) {
        QTest::newRow(name) << static_cast<qsizetype>(size) << recorded;
    };
    // The workers: QThread and the private pointer.
    row("OssFileDownloader", sizeof(OssFileDownloader), 24);
    row("OssFileUploader", sizeof(OssFileUploader), 24);
    row("OssFileWork", sizeof(OssFileWork), 24);
    row("OssServerStatus", sizeof(OssServerStatus), 24);
    row("OssFileEncryption", sizeof(OssFileEncryption), 24);
    row("OssFileDecryption", sizeof(OssFileDecryption), 24);
    row("OssFielConfig", sizeof(OssFielConfig), 16);
    // An empty class has sizeof 1 in C++, so this row fails as soon as ConfigFileParser gains a
    // data member.
    row("ConfigFileParser", sizeof(ConfigFileParser), 1);
    // The two output buffers and the private pointer.
    row("QuilmAes::Aes", sizeof(QuilmAes::Aes), 40);
    row("OssLoginInfo", sizeof(OssLoginInfo), 128);
    // Three std::string members of 32 bytes each give 96. OssFileInfo's 72 is two strings of 32
    // plus the int64_t fileSize of 8.
    row("SoftPackInfo", sizeof(SoftPackInfo), 96);
    row("OssFileWork::OssFileInfo", sizeof(OssFileWork::OssFileInfo), 72);
}

void TestHostInterface::exportedClassesKeepTheirSizes()
{
    // On another ABI the sizes cannot be judged against this table, so each row is skipped rather
    // than failed.
    if (!kRecordedAbi)
        QSKIP("the sizes are recorded for 64-bit libstdc++");
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, recorded);
    QVERIFY2(size == recorded,
             qPrintable(QStringLiteral("%1 bytes, recorded %2: a new interface needs a new SOVERSION and its table")
                            .arg(size)
                            .arg(recorded)));
}

void TestHostInterface::sizesBelongToTheSoVersion()
{
    // Raising the library's SOVERSION without revisiting the table, or the reverse, fails here.
    QCOMPARE(NIMBREL_SOVERSION, kRecordedSoVersion);
}

void TestHostInterface::packageQueriesFindNothing()
{
    // The info is prefilled, so a query that writes into it before returning false would be caught
    // by the three comparisons below.
    ConfigFileParser parser;
    SoftPackInfo info{"name", "1.0", "url"};
    QVERIFY(!parser.QuerySoftPackageInfo("Salvix", "3.2.0", info));
    QVERIFY(!parser.QueryFwPackageInfo("p", "m", "h", "f", "c", "v", info));
    QCOMPARE(info.name, std::string("name"));
    QCOMPARE(info.version, std::string("1.0"));
    QCOMPARE(info.url, std::string("url"));
}

void TestHostInterface::cipherRoundTrip()
{
    // The literal holds 17 bytes including its terminator, and only the first 16 are passed as the
    // key. The block holds the bytes 0 through 15.
    unsigned char key[] = "0123456789abcdef";
    unsigned char block[16];
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<unsigned char>(i);
    QuilmAes::Aes aes;
    QCOMPARE(aes.AesEncode(block, 16, key, 16), 0);
    QVERIFY(aes.encodeOutput);
    // The ciphertext is copied out first, so the decode input does not point into the object's own
    // output buffer.
    unsigned char cipher[16];
    std::copy_n(aes.encodeOutput.get(), 16, cipher);
    QCOMPARE(aes.AesDecode(cipher, 16, key, 16), 0);
    // decodeOutput must reproduce all 16 original bytes.
    QVERIFY(std::equal(block, block + 16, aes.decodeOutput.get()));
}

// A host may copy the cipher: the copy enciphers with the tables and the key
// of the original, also after the original changed, and shares its output.
void TestHostInterface::cipherCopiesKeepTablesAndKey()
{
    unsigned char key[] = "0123456789abcdef";
    unsigned char otherKey[] = "fedcba9876543210";
    unsigned char block[16] = {};
    unsigned char identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = static_cast<unsigned char>(i);
    // Each call enciphers the zero block under key and copies the 16 output bytes at once, before
    // any other cipher writes the shared buffer.
    const auto cipherOf = [&](QuilmAes::Aes& aes) {
        aes.AesEncode(block, 16, key, 16);
        return QByteArray(reinterpret_cast<const char*>(aes.encodeOutput.get()), 16);
    };

    // Using the identity table for both table arguments gives a cipher whose output differs from a
    // default-constructed one's, as the next check confirms. That difference is what shows whether
    // a copy kept these tables.
    QuilmAes::Aes original(identity, identity);
    const QByteArray expected = cipherOf(original);
    QuilmAes::Aes standard;
    QVERIFY(cipherOf(standard) != expected);

    QuilmAes::Aes copy(original);
    // Equal output pointers show that the copy and the assigned object write to the same output
    // buffer as the original.
    QCOMPARE(copy.encodeOutput, original.encodeOutput);
    QuilmAes::Aes assigned;
    assigned = original;
    QCOMPARE(assigned.encodeOutput, original.encodeOutput);
    // The original now enciphers under otherKey and overwrites the shared output. The copies must
    // still produce the expected bytes with key, so neither the tables nor the key followed the
    // original's change.
    QCOMPARE(original.AesEncode(block, 16, otherKey, 16), 0);
    QCOMPARE(cipherOf(copy), expected);
    QCOMPARE(cipherOf(assigned), expected);
}

// The way a host runs the crypt workers: signals queued to its own thread.
void TestHostInterface::cryptWorkersRunForAHost()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 3000 bytes is 187 blocks of 16 plus 8, so the last block is partial and the round trip must
    // still restore the exact length.
    const QByteArray plain(3000, 'x');
    QFile source(dir.filePath("plain.bin"));
    QVERIFY(source.open(QIODevice::WriteOnly) && source.write(plain) == plain.size());
    source.close();

    OssFileEncryption encryption;
    qint64 encrypted = 0;
    bool encryptionEnded = false;
    // The workers emit from their own threads, so these lambdas run queued in the test's thread.
    // QTRY_VERIFY keeps spinning the event loop until the flag is set or its timeout passes.
    connect(&encryption, &OssFileEncryption::sigEncryptionProgress, this,
            [&](QString, QString, qint64 done, qint64) { encrypted = done; });
    connect(&encryption, &OssFileEncryption::sigEncryptionFinished, this, [&] { encryptionEnded = true; });
    QVERIFY(
        encryption.startEncryptionFile(dir.filePath("plain.bin").toStdString(), dir.filePath("enc.bin").toStdString()));
    QTRY_VERIFY(encryptionEnded);
    QVERIFY(encryption.isSuccessful());
    // The last progress value must equal the 3000 plaintext bytes.
    QCOMPARE(encrypted, plain.size());

    OssFileDecryption decryption;
    bool decryptionEnded = false;
    connect(&decryption, &OssFileDecryption::sigDecryptionFinished, this, [&] { decryptionEnded = true; });
    QVERIFY(
        decryption.startDecryptionFile(dir.filePath("enc.bin").toStdString(), dir.filePath("out.bin").toStdString()));
    QTRY_VERIFY(decryptionEnded);
    QVERIFY(decryption.isSuccessful());
    QFile out(dir.filePath("out.bin"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), plain);

    // Both stop calls must return true even after their work has finished.
    QVERIFY(encryption.stopEncryptionFile());
    QVERIFY(decryption.stopDecryptionFile());
}

// Without a configuration file no storage worker reaches the network; each reports it
// with its failed signal, queued to the host, and the monitor ends without a word.
void TestHostInterface::storageWorkersReportAMissingConfiguration()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The configuration path lies in the fresh temporary directory and is never created. The local
    // file holds the 4 bytes "data".
    const std::string config = dir.filePath("missing.cfg").toStdString();
    const std::string local = dir.filePath("local.txt").toStdString();
    QFile localFile(QString::fromStdString(local));
    QVERIFY(localFile.open(QIODevice::WriteOnly) && localFile.write("data") == 4);
    localFile.close();
    // The library is initialised before any storage worker starts and uninitialised only after all
    // of them are stopped.
    QVERIFY(OssInitialize(false));

    OssFileDownloader downloader;
    downloader.setConfigFileName(config);
    int downloadCode = 0;
    connect(&downloader, &OssFileDownloader::sigFileDownloadFailed, this,
            [&](QString, QString, QString, OssFileDownloader::OssErrorCode code) { downloadCode = code; });
    // The start call succeeds even without a configuration; the failure arrives later through the
    // failed signal.
    QVERIFY(downloader.startDownloadFile("remote.txt", dir.filePath("download.txt").toStdString()));

    OssFileUploader uploader;
    uploader.setConfigFileName(config);
    QVERIFY(uploader.SetMultipart(false));
    int uploadCode = 0;
    connect(&uploader, &OssFileUploader::sigFileUploadFailed, this,
            [&](QString, QString, QString, OssFileUploader::OssErrorCode code) { uploadCode = code; });
    QVERIFY(uploader.startUploadFile(local, "remote.txt"));

    OssFileWork work;
    work.setConfigFileName(config);
    int workCode = 0;
    connect(&work, &OssFileWork::sigFileWorkFailed, this,
            [&](int, QString, qint64, qint64, QString, OssFileWork::OssErrorCode code) { workCode = code; });
    QVERIFY(work.startListFiles("folder"));

    OssServerStatus status;
    status.setConfigFileName(config, 3000);
    int statusSignals = 0;
    // A lambda with no arguments may take a signal that has one. Only the count of emissions is
    // kept.
    connect(&status, &OssServerStatus::sigNetworkStatus, this, [&] { ++statusSignals; });
    QVERIFY(status.startDetect());

    // Each code starts at 0, which matches no error code since ConfigFileError is 5, so each
    // QTRY_COMPARE waits until the queued failure has actually arrived.
    QTRY_COMPARE(downloadCode, int(OssFileDownloader::ConfigFileError));
    QTRY_COMPARE(uploadCode, int(OssFileUploader::ConfigFileError));
    QTRY_COMPARE(workCode, int(OssFileWork::ConfigFileError));
    // After the monitor thread ends, processEvents delivers any sigNetworkStatus still queued. A
    // count of zero therefore means none was emitted.
    QVERIFY(status.wait(10000));
    QCoreApplication::processEvents();
    QCOMPARE(statusSignals, 0);

    // Each stop call must return true once its worker has ended, and then the library is
    // uninitialised.
    QVERIFY(downloader.stopDownloadFile());
    QVERIFY(uploader.stopUploadFile());
    QVERIFY(work.stopFileWork());
    QVERIFY(status.stopDetect());
    QVERIFY(OssUninitialize());
}

// Runs the tests under a QCoreApplication with no GUI. The .moc include is needed because the
// Q_OBJECT test class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHostInterface)
#include "tst_HostInterface.moc"
