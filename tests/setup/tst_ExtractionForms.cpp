// The forms of zip archive the unpacking takes, each unpacked as "bsdtar -x" unpacks it,
// and the ones it refuses, each with its reason in the log line.
#include "ArchiveExtraction.h"
#include "LogCapture.h"
#include "Sandbox.h"
#include "UpgradeToolThread.h"
#include "ZipFixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a plain file entry with its kind's default mode; it is stored unless deflated is true,
// and zipBytes derives every declared value from data.
ZipEntry file(const QString& name, const QByteArray& data, bool deflated = false)
{
    ZipEntry entry{ZipEntry::File, name, data};
    entry.deflated = deflated;
    return entry;
}

// A file's bytes, by its name as bytes.
QByteArray contentOf(const QByteArray& path)
{
    QByteArray content;
    // Opens by the raw bytes of the name, so names that are not UTF-8 can still be read. A failed
    // open leaves fd at -1, the loop then starts with got 0, and the content stays empty.
    const int fd = ::open(path.constData(), O_RDONLY);
    char buffer[4096];
    // Reads in 4 KiB pieces until read returns 0 at the end or -1 on an error, so an error cuts
    // the content short rather than failing.
    for (ssize_t got = fd < 0 ? 0 : ::read(fd, buffer, sizeof buffer); got > 0; got = ::read(fd, buffer, sizeof buffer))
        content.append(buffer, got);
    if (fd >= 0)
        ::close(fd);
    return content;
}

// Every entry below folder, by its names as bytes: "path/ d", "path f <content>" or
// "path l <target>", sorted.
void listTree(const QByteArray& root, const QByteArray& relative, QByteArrayList& out)
{
    // A folder that cannot be opened adds nothing, so a missing destination lists as an empty
    // tree.
    DIR* dir = ::opendir((root + relative).constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // relative starts empty, so each path begins with "/". A file a.txt holding "ab" directly
        // under root lists as "/a.txt f 6162".
        const QByteArray path = relative + "/" + name;
        struct stat status;
        // lstat, not stat, so a link is listed as a link and never followed. An entry that
        // vanished meanwhile is skipped.
        if (::lstat((root + path).constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            out.append(path + "/ d");
            listTree(root, path, out);
        } else if (S_ISLNK(status.st_mode)) {
            // readlink does not end the target with a zero byte and returns -1 on failure;
            // left(max(size, 0)) keeps exactly the target's bytes, or none.
            QByteArray target(4096, '\0');
            const ssize_t size = ::readlink((root + path).constData(), target.data(), size_t(target.size()));
            out.append(path + " l " + target.left(qMax<ssize_t>(size, 0)));
        } else {
            // Contents go in as hex, so any byte, a newline included, compares exactly and cannot
            // break the line format.
            out.append(path + " f " + contentOf(root + path).toHex());
        }
    }
    ::closedir(dir);
}

QByteArrayList treeAsBytes(const QString& folder)
{
    QByteArrayList out;
    listTree(QFile::encodeName(folder), QByteArray(), out);
    // readdir yields entries in no fixed order; sorting is what lets trees unpacked by two
    // different tools compare equal.
    std::sort(out.begin(), out.end());
    return out;
}

// A small bundle tree, zipped by a common tool into archive.
QByteArray zippedByTool(const QString& program, const QStringList& arguments, bool toPipe)
{
    // The temporary folder and everything in it are removed when this returns, after the archive's
    // bytes have been read.
    QTemporaryDir folder;
    const QString app = folder.path() + "/App.app/Contents";
    Sandbox::write(app + "/Info.plist", Sandbox::infoPlist("3.3.0"));
    Sandbox::write(app + "/MacOS/App", "#!/bin/sh\necho app\n");
    // The owner's execute bit is added so the tool records an executable mode for the program.
    QFile::setPermissions(app + "/MacOS/App", QFile::permissions(app + "/MacOS/App") | QFileDevice::ExeOwner);
    Sandbox::write(app + "/Resources/text.txt", QByteArray(20000, 't'));
    // A relative link inside the bundle, so the archive also holds a link entry.
    QFile::link("MacOS/App", app + "/Current");
    QProcess tool;
    tool.setWorkingDirectory(folder.path());
    const QString archive = folder.path() + "/out.zip";
    // The tool runs in the folder, so entry names start at "App.app/". With toPipe the output name
    // is "-", which sends the archive to standard output.
    tool.start(program, QStringList(arguments) << (toPipe ? "-" : archive) << "App.app");
    // Waits at most a minute; a tool that is missing or fails leaves an empty or partial result.
    tool.waitForFinished(60000);
    return toPipe ? tool.readAllStandardOutput() : Sandbox::read(archive);
}

} // namespace

// Two data-driven checks: archives that must unpack exactly as bsdtar unpacks them, and archives
// that must be refused with a given reason in the log.
class TestExtractionForms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unpackedAsBsdtarUnpacks_data();
    void unpackedAsBsdtarUnpacks();
    void refusedWithReason_data();
    void refusedWithReason();
};

void TestExtractionForms::initTestCase()
{
    // Installed once for the whole test case; each test then takes the lines logged since the
    // previous LogCapture::flush.
    LogCapture::install();
}

void TestExtractionForms::unpackedAsBsdtarUnpacks_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArrayList>("holds"); // some of what must be unpacked

    const QList<ZipEntry> small{{ZipEntry::Dir, "App.app/", {}}, file("App.app/a.txt", "text a", true)};
    QByteArray padded = zipBytes(small);
    // Pads to the next multiple of 10240 bytes. A length already on a multiple still gets a whole
    // block of 10240 zeros, since 10240 - 0 is 10240.
    padded.append(QByteArray(10240 - padded.size() % 10240, '\0'));
    QTest::newRow("zeros after the end record") << padded << QByteArrayList{"/App.app/a.txt f 746578742061"};

    const QByteArray bsdtarPipe = zippedByTool("bsdtar", {"--format", "zip", "-cf"}, true);
    // Checked while the rows are built: bsdtar writing to a pipe pads its output to 10240-byte
    // blocks, which is what gives this row its trailing data.
    QCOMPARE(bsdtarPipe.size() % 10240, 0);
    QTest::newRow("bsdtar's archive written to a pipe") << bsdtarPipe << QByteArrayList{"/App.app/Contents/ d"};
    // "-y" makes Info-ZIP store the link Current as a link rather than as the file it points at,
    // which the expected entry checks.
    QTest::newRow("Info-ZIP's archive") << zippedByTool("zip", {"-q", "-r", "-y"}, false)
                                        << QByteArrayList{"/App.app/Contents/Current l MacOS/App"};

    QList<ZipEntry> many;
    // 65,535 is the most the 16-bit entry counts of the end record hold. With 256 files per
    // folder, the last one, i = 65534, is d255/f254.
    for (int i = 0; i < 65535; ++i)
        many.append(file(QString("d%1/f%2").arg(i / 256).arg(i % 256), QByteArray()));
    QTest::newRow("exactly 65,535 entries") << zipBytes(many) << QByteArrayList{"/d255/f254 f "};

    ZipEntry empty = file("empty.txt", QByteArray(), true);
    // The method stays deflate, but no deflate bytes are stored at all; the size 0 and the CRC of
    // no data agree with that.
    empty.payload = QByteArray();
    QTest::newRow("deflated empty entry without a deflate stream")
        << zipBytes({empty}) << QByteArrayList{"/empty.txt f "};

    // Colons away from the start of a name, as in "1:1 preview.png", must stay part of the name.
    QTest::newRow("colon after the first byte") << zipBytes({file("1:1 preview.png", "png"), file("a/b:c.txt", "bc")})
                                                << QByteArrayList{"/1:1 preview.png f 706e67", "/a/b:c.txt f 6263"};

    const QByteArray stored = "caf\x82.txt";
    ZipEntry unicode = file(QString(), "u");
    // Setting rawName also leaves the UTF-8 flag off, so the stored bytes carry no declared
    // encoding.
    unicode.rawName = stored;
    // The Unicode Path field goes in the local header only. Its CRC matches the stored name, so
    // the UTF-8 name it carries is the one used.
    unicode.localExtra = ZipBytes::unicodePathField("café.txt", ZipBytes::crcOf(stored));
    QTest::newRow("Unicode Path field") << zipBytes({unicode}) << QByteArrayList{"/café.txt f 75"};
    // With the CRC off by one bit, the field no longer belongs to this name, and the stored bytes
    // are used as they are.
    unicode.localExtra = ZipBytes::unicodePathField("café.txt", ZipBytes::crcOf(stored) ^ 1);
    QTest::newRow("Unicode Path field of another name")
        << zipBytes({unicode}) << QByteArrayList{"/" + stored + " f 75"};

    const QString longest = QString("abcdefg/").repeated(127) + "last0123";
    // "abcdefg/" is 8 bytes, so 127 of them plus "last0123" make 1016 + 8 = 1024 bytes in 128
    // parts. The refused rows go one past each limit: 1025 bytes and 129 parts.
    QCOMPARE(longest.size(), 1024);
    QTest::newRow("name of 1024 bytes in 128 parts")
        << zipBytes({file(longest, "deep")}) << QByteArrayList{"/" + longest.toUtf8() + " f 64656570"};
}

// Each is unpacked whole, to the same names, contents and links as bsdtar unpacks it.
void TestExtractionForms::unpackedAsBsdtarUnpacks()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArrayList, holds);

    // Each row gets a fresh sandbox, so HOME and TMPDIR point into it only while the row runs.
    Sandbox sandbox;
    const QString zip = sandbox.path() + "/Salvix Setup.zip";
    QVERIFY(Sandbox::write(zip, archive));
    const QString dest = sandbox.path() + "/ours";
    // The log is taken right after, so a failed unpacking shows its lines in the failure message.
    const bool extracted = extractZipToPath(zip, dest);
    const QStringList log = LogCapture::flush();
    QVERIFY2(extracted, qPrintable(log.join("\n")));

    const QString peer = sandbox.path() + "/bsdtar";
    QVERIFY(QDir().mkpath(peer));
    // bsdtar, found on PATH, unpacks the same file into a sibling folder and must exit with 0; its
    // tree is the reference.
    QCOMPARE(QProcess::execute("bsdtar", {"-x", "-f", zip, "-C", peer}), 0);
    const QByteArrayList ours = treeAsBytes(dest);
    const QByteArrayList theirs = treeAsBytes(peer);
    // Names that are not UTF-8 are beyond the sandbox's own removal.
    forceRemoveDir(dest);
    forceRemoveDir(peer);
    // Both trees are listed and removed before any comparison, because a failing QCOMPARE returns
    // from the test and would skip the removal.
    QCOMPARE(ours, theirs);
    // Equal trees could both be wrong in the same way, so each row also names entries that must be
    // present.
    for (const QByteArray& entry : holds)
        QVERIFY2(ours.contains(entry), entry.constData());
}

void TestExtractionForms::refusedWithReason_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("byReader"); // refused when the archive is read, so by both modes

    const ZipEntry text = file("a.txt", "text");

    // Eleven entries of one local header and deflate stream: the "overlapping zip bomb".
    QList<ZipEntry> bomb;
    // Entry 0 writes the only local header and deflate stream. Entries 1 to 10 set sharesLocalOf
    // to 0, so the directory lists 11 entries at offset 0 and no other local header is written.
    for (int i = 0; i < 11; ++i) {
        bomb.append(file("video.mp4", QByteArray(100000, 'v'), true));
        if (i > 0)
            bomb.last().sharesLocalOf = 0;
    }
    QTest::newRow("entries of one local stream") << zipBytes(bomb) << "overlapping entries" << true;

    // The second entry's local header and data lie inside the first one's data.
    const QByteArray inner = zipBytes({file("inner.mp4", "x")});
    // "outer.mp4" is also 9 bytes, so the outer entry's data begin at 30 + 9 = 39 and are a copy
    // of the inner local header with its one byte of data.
    ZipEntry outer = file("outer.mp4", inner.left(30 + 9 + 1));
    ZipEntry nested = file("inner.mp4", "x");
    // The directory sends the second entry to offset 39, inside the outer entry's data; no local
    // header of its own is written.
    nested.offset = 30 + 9;
    QTest::newRow("entry inside another one's data") << zipBytes({outer, nested}) << "overlapping entries" << true;

    ZipEntry otherName = text;
    // Each of these three rows changes one field of the local header only; the directory keeps the
    // name, method and flags derived for the entry.
    otherName.localName = QByteArray("b.txt");
    QTest::newRow("local header of another name") << zipBytes({otherName}) << "local header differs" << true;
    ZipEntry otherMethod = file("a.txt", "text", true);
    otherMethod.localMethod = 0;
    QTest::newRow("local header of another method") << zipBytes({otherMethod}) << "local header differs" << true;
    ZipEntry otherFlags = text;
    otherFlags.localFlags = 0x0800;
    QTest::newRow("local header with other flags") << zipBytes({otherFlags}) << "local header differs" << true;
    ZipEntry noLocal = text;
    // Offset 4 lies inside b.txt's local header, just past its signature, so no local header
    // signature is found there.
    noLocal.offset = 4;
    QTest::newRow("no local header where the directory says")
        << zipBytes({file("b.txt", "b"), noLocal}) << "no local header" << true;
    ZipEntry intoDirectory = file("a.txt", "text", true);
    // Declares 100 compressed bytes, more than the deflate of "text" takes, so the declared data
    // run on into the directory that follows the local headers.
    intoDirectory.compressedSize = 100;
    QTest::newRow("data reaching into the directory")
        << zipBytes({intoDirectory}) << "entry data beyond the directory" << true;

    // 1021 letters plus ".txt" make 1025 bytes, one more than the longest accepted name.
    QTest::newRow("name of 1025 bytes") << zipBytes({file(QString(1021, 'a') + ".txt", "a")}) << "name too long"
                                        << true;
    // 128 "a/" folders plus "f" make 129 parts, one more than the deepest accepted name.
    QTest::newRow("name of 129 parts") << zipBytes({file(QString("a/").repeated(128) + "f", "a")}) << "name too deep"
                                       << true;
    ZipEntry emptyName = text;
    // An empty rawName writes a name length of 0.
    emptyName.rawName = QByteArray();
    QTest::newRow("empty name") << zipBytes({emptyName}) << "empty name" << true;
    ZipEntry zeroInName = text;
    // The explicit length keeps the zero byte; built from a plain C string, the name would end
    // there.
    zeroInName.rawName = QByteArray("a\0b.txt", 7);
    QTest::newRow("zero byte in a name") << zipBytes({zeroInName}) << "zero byte in a name" << true;

    QTest::newRow("zip64 end records") << withZip64EndRecords(zipBytes({text})) << "zip64 not supported" << true;
    ZipEntry zip64Sizes = text;
    zip64Sizes.size = 0xffffffff;
    // 0xffffffff in both size fields is the zip64 marker for sizes kept in an extra field, and
    // this entry has no extra field.
    zip64Sizes.compressedSize = 0xffffffff;
    QTest::newRow("zip64 sizes") << zipBytes({zip64Sizes}) << "zip64 not supported" << true;
    ZipEntry encrypted = text;
    // Bit 0 of the general purpose flags marks an entry as encrypted.
    encrypted.flags = 0x0001;
    QTest::newRow("encrypted entry") << zipBytes({encrypted}) << "encrypted entry" << true;
    ZipEntry bzip2 = text;
    bzip2.method = 12;
    QTest::newRow("bzip2 entry") << zipBytes({bzip2}) << "unsupported method" << true;
    QByteArray spanned = zipBytes({text});
    // The classic end record is the last 22 bytes here; 4 bytes into it is the "number of this
    // disk" field, set to 1.
    spanned[spanned.size() - 22 + 4] = 1;
    QTest::newRow("spanned archive") << spanned << "spanned archive" << true;
    QByteArray damaged = zipBytes({text});
    // Only the directory header starts with this signature, so the one directory entry loses its
    // signature.
    damaged.replace(QByteArray("PK\x01\x02"), QByteArray("PK\x01\x03"));
    QTest::newRow("damaged directory") << damaged << "damaged directory" << true;

    const ZipEntry folder{ZipEntry::Dir, "x/", {}};
    // The last column is false for these: they are not refused when the archive is read, so only
    // the whole unpacking is checked.
    QTest::newRow("file, then a folder of one name")
        << zipBytes({file("x", "file"), folder, file("x/y", "y")}) << "file and folder of one name" << false;
    QTest::newRow("folder, then a file of one name")
        << zipBytes({folder, file("x/y", "y"), file("x", "file")}) << "file and folder of one name" << false;
    // "X" and "x/" differ only in letter case, which counts as one name here.
    QTest::newRow("file and folder of one name in other letters")
        << zipBytes({file("X", "file"), file("x/y", "y")}) << "file and folder of one name" << false;
    ZipEntry damagedLink{ZipEntry::Link, "l", "a.txt"};
    // A link's data are its target. The declared CRC is off by one bit, so the target fails its
    // check.
    damagedLink.crc = ZipBytes::crcOf("a.txt") ^ 1;
    QTest::newRow("link whose target fails its check") << zipBytes({text, damagedLink}) << "damaged link" << false;
}

// Refused whole before anything is written, with the reason after the line's fixed start.
void TestExtractionForms::refusedWithReason()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, reason);
    QFETCH(bool, byReader);

    Sandbox sandbox;
    const QString zip = sandbox.path() + "/Salvix Setup.zip";
    QVERIFY(Sandbox::write(zip, archive));
    const QString dest = sandbox.path() + "/Upgrade";
    QVERIFY(!extractZipToPath(zip, dest));
    QStringList log = LogCapture::flush();
    // dest did not exist beforehand, so its absence shows the refusal created nothing.
    QVERIFY(!QFileInfo::exists(dest));
    const QString line =
        "[ArchiveExtraction] refused archive whose entries cannot be read: \"" + zip + "\" (" + reason + ")";
    // The reason is the text in the parentheses. Exactly one line must match, and the next check
    // makes it the only line logged.
    QVERIFY2(LogCapture::matching(log, line).size() == 1, qPrintable(log.join("\n")));
    QCOMPARE(log.size(), 1);

    // Rows refused only by the whole unpacking end here.
    if (!byReader)
        return;
    // The selective mode gets an existing, empty destination, which must still be empty
    // afterwards, hidden entries included.
    QVERIFY(QDir().mkpath(dest));
    QString zipPath = zip;
    QString destPath = dest;
    UpgradeToolThread worker;
    worker.unZipResourceFiles(zipPath, destPath, true);
    log = LogCapture::flush();
    QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // The selective mode logs the same reason under its own prefix.
    const QString selective =
        "[UpgradeToolThread] unZipResourceFiles cannot read the entry names of \"" + zip + "\" (" + reason + ")";
    QVERIFY2(LogCapture::matching(log, selective).size() == 1, qPrintable(log.join("\n")));
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestExtractionForms)
#include "tst_ExtractionForms.moc"
