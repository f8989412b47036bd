/*
 * Qt Test cases for the version helpers: comparing dotted versions as strings and as lists,
 * reading a version out of another bundle's Info.plist, reading and writing Info.plist through the
 * property-list QSettings format, and finding the running bundle's own version. The last test
 * copies this test program into a sandbox app bundle and starts it with --print-version. In that
 * case main skips the tests and prints two fields: getCurFileVersion's result and the application
 * version left by applyBundleApplicationVersion. The parent process then checks that output.
 */
#include "Sandbox.h"
#include "Versions.h"

#include "PropertyList.h"

#include "ApplicationVersion.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

// An Info.plist whose version key is followed by arrays nested depth levels deep.
QByteArray nestedArraysPlist(int depth)
{
    // The version key comes before the nested arrays, so the 60-deep row shows that nesting after
    // the key does not hide it. The 60000-deep row shows that the whole list is rejected instead
    // of read in part.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
                     "<key>CFBundleShortVersionString</key><string>3.2.0</string><key>Deep</key>";
    // Opening tags come first and closing tags after, so the nesting stays well formed; depth 2
    // gives <array><array></array></array>.
    xml += QByteArray("<array>").repeated(depth);
    xml += QByteArray("</array>").repeated(depth);
    return xml + "</dict></plist>\n";
}

} // namespace

class TestVersions : public QObject
{
    Q_OBJECT

private slots:
    void compareStrings_data();
    void compareStrings();
    void compareLists_data();
    void compareLists();
    void otherFileVersion_data();
    void otherFileVersion();
    void otherFileVersionEmptyPath();
    void propertyListFormatReadsNestedDictionaries();
    void runningBundleVersion_data();
    void runningBundleVersion();
};

void TestVersions::compareStrings_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("newer");

    // In every row, newer is true when second is a newer version than first, judged part by part
    // as numbers.
    QTest::newRow("last part greater") << "1.2.3"
                                       << "1.2.4" << true;
    QTest::newRow("last part smaller") << "1.2.4"
                                       << "1.2.3" << false;
    QTest::newRow("equal") << "1.2"
                           << "1.2" << false;
    // Read together, these rows expect unequal part counts to give false, even when the longer
    // version looks newer.
    QTest::newRow("more parts") << "1.2"
                                << "1.2.1" << false;
    QTest::newRow("fewer parts") << "1.2.1"
                                 << "1.2" << false;
    QTest::newRow("numeric not textual") << "1.10"
                                         << "1.9" << false;
    QTest::newRow("numeric not textual, reverse") << "1.9"
                                                  << "1.10" << true;
    // "1.a" is expected to read as 1.0, which is older than 1.1.
    QTest::newRow("letter counts as 0") << "1.a"
                                        << "1.1" << true;
    // These rows expect the empty string to act as the single part 0. It is older than "5", but
    // against the two-part "3.2" the counts differ and the result is false.
    QTest::newRow("empty against 5") << ""
                                     << "5" << true;
    QTest::newRow("empty against empty") << ""
                                         << "" << false;
    QTest::newRow("empty part counts as 0") << "1..2"
                                            << "1.0.3" << true;
    QTest::newRow("first part decides") << "2.0.0"
                                        << "1.9.9" << false;
    // -1 is less than 0, so "1.-1" is older than "1.0".
    QTest::newRow("negative parts are signed") << "1.-1"
                                               << "1.0" << true;
    // The row expects 99999999999, too large for its part, to read as 0, so 1.0 is older than 1.1.
    QTest::newRow("too large counts as 0") << "1.99999999999"
                                           << "1.1" << true;
    QTest::newRow("empty against two parts") << ""
                                             << "3.2" << false;
}

void TestVersions::compareStrings()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, newer);
    QCOMPARE(checkCompareFileNewVersion(first, second), newer);
}

void TestVersions::compareLists_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<bool>("newer");

    // Unlike unequal counts elsewhere, an empty first list against a one-part second list is
    // expected to be older.
    QTest::newRow("empty against one part") << QStringList() << QStringList{"1"} << true;
    QTest::newRow("one part against empty") << QStringList{"1"} << QStringList() << false;
    QTest::newRow("both empty") << QStringList() << QStringList() << false;
    QTest::newRow("same count, newer") << QStringList{"3", "1", "0"} << QStringList{"3", "2", "0"} << true;
    QTest::newRow("different counts") << QStringList{"3", "1"} << QStringList{"3", "2", "0"} << false;
}

void TestVersions::compareLists()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(bool, newer);
    QCOMPARE(checkCompareFileNewVersion(first, second), newer);
}

void TestVersions::otherFileVersion_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("version");

    // The short version is preferred. An empty or absent short version falls back to the bundle
    // version.
    QTest::newRow("short version") << Sandbox::infoPlist("3.2.0", "310") << "3.2.0";
    QTest::newRow("empty short version, bundle version") << Sandbox::infoPlist("", "7") << "7";
    QTest::newRow("only bundle version") << Sandbox::infoPlist(QString(), "8") << "8";
    QTest::newRow("neither key") << Sandbox::infoPlist(QString(), QString()) << "";
    // A version is dotted digits of at most 64 bytes; anything else reads as none.
    QTest::newRow("64 bytes") << Sandbox::infoPlist(QString(32, '1') + QString(32, '.'))
                              << QString(32, '1') + QString(32, '.');
    QTest::newRow("65 bytes") << Sandbox::infoPlist(QString(65, '1')) << "";
    QTest::newRow("not only digits and dots") << Sandbox::infoPlist("3.2.0-beta", "7") << "";
    // The list itself is valid; only the megabyte of padding after it makes it read as no version.
    QTest::newRow("list of more than 1 MiB") << Sandbox::infoPlist("3.2.0") + QByteArray(1024 * 1024, ' ') << "";
    QTest::newRow("not a property list") << QByteArray("[General]\nCFBundleShortVersionString=1.0\n") << "";
    // A null array means no file is written at all (see the check before the write).
    QTest::newRow("missing file") << QByteArray() << "";
    QTest::newRow("arrays nested 60 deep") << nestedArraysPlist(60) << "3.2.0";
    // Unreadable, as any list that is not a property list, rather than a stack overflow.
    QTest::newRow("arrays nested 60000 deep") << nestedArraysPlist(60000) << "";
}

void TestVersions::otherFileVersion()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, version);

    Sandbox sandbox;
    const QString path = sandbox.path() + "/Test.app/Contents/Info.plist";
    if (!content.isNull())
        QVERIFY(Sandbox::write(path, content));

    // Starting from "stale" proves that getOtherFileVersion overwrites the result, including
    // clearing it when nothing is read.
    QString result = "stale";
    // An unclean path is cleaned first.
    getOtherFileVersion(sandbox.path() + "/Test.app/Contents/MacOS/../Info.plist", result);
    QCOMPARE(result, version);
}

void TestVersions::otherFileVersionEmptyPath()
{
    QString result = "stale";
    getOtherFileVersion(QString(), result);
    QCOMPARE(result, QString());
}

void TestVersions::propertyListFormatReadsNestedDictionaries()
{
    Sandbox sandbox;
    const QString path = sandbox.path() + "/Info.plist";
    QVERIFY(Sandbox::write(path, "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
                                 "<key>Name</key><string>A &amp; B</string>"
                                 "<key>Count</key><integer>42</integer>"
                                 "<key>Enabled</key><true/>"
                                 "<key>Inner</key><dict><key>Key</key><string>value</string></dict>"
                                 "<key>List</key><array><string>a</string><string>b</string></array>"
                                 "</dict></plist>\n"));
    // The nested dictionary's keys are expected under "Inner/", arrays as string lists, and &amp;
    // decoded to &.
    QSettings plist(path, PropertyList::settingsFormat());
    QCOMPARE(plist.status(), QSettings::NoError);
    QCOMPARE(plist.value("Name").toString(), QString("A & B"));
    QCOMPARE(plist.value("Count").toInt(), 42);
    QCOMPARE(plist.value("Enabled").toBool(), true);
    QCOMPARE(plist.value("Inner/Key").toString(), QString("value"));
    QCOMPARE(plist.value("List").toStringList(), QStringList({"a", "b"}));

    // Written back, the same values read again.
    plist.setValue("Inner/Other", "x");
    // sync writes the change to disk, so the second QSettings reads the rewritten file rather than
    // the original.
    plist.sync();
    QSettings again(path, PropertyList::settingsFormat());
    QCOMPARE(again.value("Inner/Key").toString(), QString("value"));
    QCOMPARE(again.value("Inner/Other").toString(), QString("x"));
    QCOMPARE(again.value("Name").toString(), QString("A & B"));
}

void TestVersions::runningBundleVersion_data()
{
    QTest::addColumn<QByteArray>("plist");
    QTest::addColumn<QString>("expected");

    // getCurFileVersion's result, then the application version.
    QTest::newRow("short version") << Sandbox::infoPlist("4.5.6", "456") << "4.5.6 4.5.6";
    QTest::newRow("bundle version only") << Sandbox::infoPlist(QString(), "77") << "77 77";
    // Each expected line is the child's two printed fields joined by one space.
    QTest::newRow("63 characters fit") << Sandbox::infoPlist(QString(63, '1'))
                                       << QString(63, '1') + " " + QString(63, '1');
    QTest::newRow("64 characters do not, the file still has it")
        << Sandbox::infoPlist(QString(64, '2')) << QString(64, '2') + " " + QString(64, '2');
    // With no Info.plist, the current version is empty, printed as <empty>, and the "9.9.9" passed
    // to applyBundleApplicationVersion becomes the application version.
    QTest::newRow("no bundle") << QByteArray() << "<empty> 9.9.9";
}

// Runs a copy of this test program inside a sandbox "Salvix Setup.app".
void TestVersions::runningBundleVersion()
{
    QFETCH(QByteArray, plist);
    QFETCH(QString, expected);

    Sandbox sandbox;
    // The executable sits under Contents/MacOS with the bundle's name, so its Info.plist belongs
    // at Contents/Info.plist.
    const QString macos = sandbox.applications() + "/Salvix Setup.app/Contents/MacOS";
    QVERIFY(QDir().mkpath(macos));
    // The child is this same program, so its main takes the --print-version branch.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), macos + "/Salvix Setup"));
    if (!plist.isNull())
        QVERIFY(Sandbox::write(macos + "/../Info.plist", plist));

    QProcess child;
    child.start(macos + "/Salvix Setup", {"--print-version"});
    // The wait gives up after 10 seconds, and the test then fails.
    QVERIFY(child.waitForFinished(10000));
    // trimmed drops the newline that printf adds.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);
    if (plist.isNull())
        QVERIFY(child.readAllStandardError().contains("Info.plist not found at:"));
}

int main(int argc, char** argv)
{
    // Child mode is chosen only when "--print-version" is the sole argument. Every other command
    // line runs the tests.
    if (argc == 2 && std::strcmp(argv[1], "--print-version") == 0) {
        QCoreApplication app(argc, argv);
        QString version;
        getCurFileVersion(version);
        // This call comes after getCurFileVersion so that the printed application version reflects
        // it. The first field is read before any fallback applies.
        applyBundleApplicationVersion("9.9.9");
        // "<empty>" keeps an empty version visible as its own field in the parent's comparison.
        std::printf("%s %s\n", version.isEmpty() ? "<empty>" : qPrintable(version),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestVersions test;
    // Arguments pass through to QTest, so its usual options, such as selecting test functions,
    // still work.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_Versions.moc"
