// What a hostile archive, a planted entry or a second writer cannot make the unpacking
// and the tree removal do. Every archive is written byte by byte (ZipFixture.h).
#include "ArchiveExtraction.h"
#include "LogCapture.h"
#include "Sandbox.h"
#include "TreeListing.h"
#include "UpgradeToolThread.h"
#include "ZipFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStorageInfo>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test that loops over these runs once per mode, each time in a fresh sandbox.
const QStringList modes{"whole", "selective"};

// Unpacks zip into dest the one way or the other; the selective mode reports nothing.
bool unpack(const QString& mode, QString zip, QString dest)
{
    // Only the whole mode returns a result; the selective mode always gives false. A check that
    // unpack failed therefore speaks for the whole mode alone, and the selective mode is judged by
    // what it leaves and logs.
    if (mode == "whole")
        return extractZipToPath(zip, dest);
    UpgradeToolThread worker;
    worker.unZipResourceFiles(zip, dest, true);
    return false;
}

QByteArray text(int size)
{
    // Numbered lines, so no two are alike. Example: text(30) is "0 frames of a video\n" (20 bytes)
    // followed by the first 10 bytes of the next line.
    QByteArray data;
    for (int i = 0; data.size() < size; ++i)
        data += QByteArray::number(i) + " frames of a video\n";
    return data.left(size);
}

ZipEntry file(const QString& name, const QByteArray& data, bool deflated = false)
{
    ZipEntry entry{ZipEntry::File, name, data};
    entry.deflated = deflated;
    return entry;
}

// lstat, so a link's own mode is reported. The result is 0 when the path does not exist, which
// S_ISREG rejects and which prints as "0".
quint32 modeOf(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// Files, contents and modes of a tree, to see that nothing in it changed.
QStringList snapshot(const QString& root)
{
    // One line per path: the path, its octal mode and the first 64 hex digits (32 bytes) of its
    // content, so a rewritten file or a changed mode alters the list.
    QStringList state;
    for (const QString& path : treeOf(root)) {
        const QString full = root + "/" + path;
        state << path + " " + QString::number(modeOf(full), 8) + " "
                     + QString::fromLatin1(Sandbox::read(full).toHex().left(64));
    }
    return state;
}

// Runs call on a thread of its own; when it has not returned after a while, release()
// ends the wait it hangs in. False when release was needed.
bool returnsWithoutHanging(const std::function<void()>& call, const std::function<void()>& release)
{
    // Atomic because the worker sets it while this thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // Polls every 10 ms, for at most 10 seconds.
    while (!done && timer.elapsed() < 10000)
        QThread::msleep(10);
    // Taken before any release, so a call freed only by release counts as hanging.
    const bool returned = done;
    // The call must end before join, and destroying a joinable std::thread ends the program;
    // release is repeated every 50 ms until the call returns.
    while (!done) {
        release();
        QThread::msleep(50);
    }
    worker.join();
    return returned;
}

// Swaps folder for a link to elsewhere and back, again and again, until stopped.
class FolderSwapper
{
public:
    // The thread runs from construction to destruction. m_thread is declared last, so the paths
    // and m_stop are set before run starts.
    FolderSwapper(const QString& folder, const QString& elsewhere)
        : m_folder(QFile::encodeName(folder))
        , m_away(QFile::encodeName(folder + ".away"))
        , m_elsewhere(QFile::encodeName(elsewhere))
        , m_thread([this] { run(); })
    {
    }
    ~FolderSwapper()
    {
        // The loop ends after finishing its current swap, and the join waits for that.
        m_stop = true;
        m_thread.join();
    }

private:
    void run()
    {
        // A failed rename, as when the folder is already gone, is retried at once, so the loop
        // spins until stopped.
        while (!m_stop) {
            if (::rename(m_folder.constData(), m_away.constData()) != 0)
                continue;
            ::symlink(m_elsewhere.constData(), m_folder.constData());
            // Between symlink and unlink the folder's path is a link to elsewhere; yielding widens
            // that window for the other thread.
            std::this_thread::yield();
            ::unlink(m_folder.constData());
            ::rename(m_away.constData(), m_folder.constData());
        }
    }

    const QByteArray m_folder;
    const QByteArray m_away;
    const QByteArray m_elsewhere;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

class TestExtractionGuards : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void damagedEntries_data();
    void damagedEntries();
    void linkTargets_data();
    void linkTargets();
    void namesAsBytes();
    void modesChosenHere_data();
    void modesChosenHere();
    void boundedMemoryAndSpace_data();
    void boundedMemoryAndSpace();
    void archiveThatBlocks();
    void entryThatBlocks();
    void hardLinkInDestination();
    void notAnArchive_data();
    void notAnArchive();
    void forceRemoveDirOddTrees_data();
    void forceRemoveDirOddTrees();
    void forceRemoveDirRace();
    void extractionRace();
};

void TestExtractionGuards::initTestCase()
{
    LogCapture::install();
    // A writer released from a named pipe that nobody reads would be killed by the signal.
    std::signal(SIGPIPE, SIG_IGN);
}

void TestExtractionGuards::damagedEntries_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QStringList>("selective"); // what the selective mode keeps

    const QByteArray video = text(200000);
    // Deflated once; the damaged payloads below are built from this stream.
    const QByteArray deflated = ZipBytes::deflateRaw(video);

    ZipEntry flipped = file("a.mp4", video, true);
    QByteArray damaged = deflated;
    // XORs 16 bytes in the middle of the stream with 0x5a, while the declared sizes and CRC stay
    // those of the original data.
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 16; ++i)
        damaged[i] = char(damaged.at(i) ^ 0x5a);
    flipped.payload = damaged;
    QTest::newRow("deflate stream damaged") << QList<ZipEntry>{flipped} << QStringList{};

    ZipEntry cut = file("a.mp4", video, true);
    // The first half of the stream, then zeros up to its full length, so the compressed size still
    // matches and only the data are wrong.
    cut.payload = deflated.left(deflated.size() / 2) + QByteArray(deflated.size() - deflated.size() / 2, '\0');
    QTest::newRow("deflate stream cut short, zero padded") << QList<ZipEntry>{cut} << QStringList{};

    ZipEntry storedCut = file("a.mp4", video);
    storedCut.payload = video.left(video.size() / 2) + QByteArray(video.size() - video.size() / 2, '\0');
    QTest::newRow("stored data cut short, zero padded") << QList<ZipEntry>{storedCut} << QStringList{};

    ZipEntry wrongCrc = file("a.mp4", video);
    // The CRC of the data with its lowest bit flipped; everything else is right.
    wrongCrc.crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(video.constData()), uInt(video.size())) ^ 1);
    QTest::newRow("CRC-32 differs") << QList<ZipEntry>{wrongCrc} << QStringList{};

    ZipEntry longer = file("a.mp4", QByteArray(1 << 20, 'x'), true);
    // 1 MiB of "x" is stored, but the declared size is 1 and the CRC is that of the single byte
    // "x", so only the length shows the damage.
    longer.size = 1;
    longer.crc = quint32(crc32(0, reinterpret_cast<const Bytef*>("x"), 1));
    QTest::newRow("data go on past the declared size") << QList<ZipEntry>{longer} << QStringList{};

    ZipEntry shorter = file("a.mp4", "abc", true);
    // Three bytes of data against 1000 declared.
    shorter.size = 1000;
    QTest::newRow("data end before the declared size") << QList<ZipEntry>{shorter} << QStringList{};

    // The folder and the good file come first; the selective mode keeps both, the whole mode
    // neither.
    QTest::newRow("a good entry, then a damaged one")
        << QList<ZipEntry>{{ZipEntry::Dir, "v/", {}}, file("v/good.mp4", video, true), wrongCrc}
        << QStringList{"v", "v/good.mp4"};
}

// A damaged entry fails the whole unpacking, which then leaves nothing it wrote; the
// selective mode keeps the good entries only.
void TestExtractionGuards::damagedEntries()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QStringList, selective);

    for (const QString& mode : modes) {
        Sandbox sandbox;
        const QString zip = sandbox.path() + "/damaged.zip";
        QVERIFY(writeZip(zip, entries));
        const QString dest = sandbox.path() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        QVERIFY2(!unpack(mode, zip, dest), qPrintable(mode));
        const QStringList log = LogCapture::flush();
        // The whole mode leaves nothing at all; the selective mode leaves exactly the row's list.
        QCOMPARE(treeOf(dest), mode == "whole" ? QStringList() : selective);
        if (mode == "selective")
            QCOMPARE(Sandbox::read(dest + "/v/good.mp4").size(), selective.isEmpty() ? 0 : 200000);
        const QString line = mode == "whole" ? "[ArchiveExtraction] damaged entry, archive not unpacked:"
                                             : "[UpgradeToolThread] unZipResourceFiles damaged entry not kept:";
        // Exactly one damage line per mode, each under its own prefix.
        QVERIFY2(LogCapture::matching(log, line).size() == 1, qPrintable(mode + ": " + log.join("\n")));
    }
}

void TestExtractionGuards::linkTargets_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QStringList>("tree"); // the destination afterwards; empty: refused

    const ZipEntry sub{ZipEntry::Dir, "sub/", {}};
    // "up" in the top folder reaches one level above the destination.
    QTest::newRow("link out of its folder") << QList<ZipEntry>{{ZipEntry::Link, "up", "../outside"}} << QStringList{};
    // From sub/b, "../../.." climbs three levels from sub: two above the destination.
    QTest::newRow("link far out") << QList<ZipEntry>{sub, {ZipEntry::Link, "sub/b", "../../.."}} << QStringList{};
    QTest::newRow("absolute target") << QList<ZipEntry>{{ZipEntry::Link, "abs", "/etc"}} << QStringList{};
    // "here" points at the destination itself, so "here/.." followed through it is the
    // destination's parent, though the text alone suggests the destination.
    QTest::newRow("out through another link")
        << QList<ZipEntry>{{ZipEntry::Link, "here", "."}, {ZipEntry::Link, "there", "here/.."}} << QStringList{};
    // "l" and "L" are one name where letter case is ignored, so "l/x.mp4" would be written through
    // the link L into sub.
    QTest::newRow("file under a link in other letters")
        << QList<ZipEntry>{sub, {ZipEntry::Link, "L", "sub"}, file("l/x.mp4", "x")} << QStringList{};
    QTest::newRow("folder under a link in other letters")
        << QList<ZipEntry>{sub, {ZipEntry::Link, "Lnk", "sub"}, {ZipEntry::Dir, "lNK/in/", {}}} << QStringList{};
    // Refused even though on POSIX the backslash is an ordinary byte of a name.
    QTest::newRow("backslash dot-dot target")
        << QList<ZipEntry>{{ZipEntry::Link, "up", "..\\outside"}} << QStringList{};
    // One name on the product's file system, which compares names normalised (NFC) and
    // without regard to letter case; "é" stored composed, then as "e" and a combining accent.
    const QString composed = QString::fromUtf8("caf\xc3\xa9");
    const QString decomposed = QString::fromUtf8("cafe\xcc\x81");
    // The link x/café leads to the destination, and the decomposed spelling names the same folder,
    // so l lives in the destination and its "../.." leads two levels out. Taken as plain names,
    // the same path would stay inside.
    QTest::newRow("out through the decomposed spelling of a link")
        << QList<ZipEntry>{{ZipEntry::Dir, "x/", {}},
                           {ZipEntry::Link, "x/" + composed, ".."},
                           {ZipEntry::Link, "x/" + decomposed + "/l", "../.."}}
        << QStringList{};
    // The link uses the upper-case composed spelling; the target passes through its decomposed
    // lower-case spelling, so the target's path runs through a link. The row expects the archive
    // refused.
    QTest::newRow("target through the decomposed spelling of a link")
        << QList<ZipEntry>{sub,
                           {ZipEntry::Link, composed.toUpper(), "sub"},
                           {ZipEntry::Link, "l", (decomposed + "/../sub").toUtf8()}}
        << QStringList{};
    // Targets that stay within the destination, down to "." itself, are kept; the list is the
    // sorted tree.
    QTest::newRow("links that stay inside") << QList<ZipEntry>{sub,
                                                               file("sub/c.mp4", "c"),
                                                               {ZipEntry::Link, "sub/b", "../sub/./c.mp4"},
                                                               {ZipEntry::Link, "top", "sub"},
                                                               {ZipEntry::Link, "self", "."}}
                                            << QStringList{"self", "sub", "sub/b", "sub/c.mp4", "top"};
}

// A link never points outside the folder it is unpacked into; an archive with one that
// would is refused whole.
void TestExtractionGuards::linkTargets()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QStringList, tree);

    Sandbox sandbox;
    const QString zip = sandbox.path() + "/links.zip";
    QVERIFY(writeZip(zip, entries));
    const QString dest = sandbox.path() + "/dest";
    // dest is not made beforehand, so a refusal shows as dest not existing at all.
    const bool extracted = extractZipToPath(zip, dest);
    const QStringList log = LogCapture::flush();
    // Rows with an empty tree expect a refusal; all others expect success.
    QCOMPARE(extracted, !tree.isEmpty());
    QCOMPARE(treeOf(dest), tree);
    if (tree.isEmpty()) {
        QVERIFY(!QFileInfo::exists(dest));
        QVERIFY2(LogCapture::matching(log, "[ArchiveExtraction] refused archive with entries outside").size() == 1,
                 qPrintable(log.join("\n")));
    }
    for (const ZipEntry& entry : entries) {
        // Each unpacked link must resolve to where its stored target leads from the link's own
        // folder; the paths are compared as bytes.
        if (entry.kind == ZipEntry::Link && extracted)
            QCOMPARE(QFile::encodeName(QFile::symLinkTarget(dest + "/" + entry.name)),
                     QFile::encodeName(
                         QDir::cleanPath(QFileInfo(dest + "/" + entry.name).absolutePath() + "/" + entry.data)));
    }
}

// Names are places relative to the destination, taken as the bytes they are: one
// beginning with ":" is no resource path, and one that is not UTF-8 keeps its bytes.
void TestExtractionGuards::namesAsBytes()
{
    for (const QString& mode : modes) {
        Sandbox sandbox;
        ZipEntry raw = file(QString(), "raw name");
        raw.rawName = QByteArray("\xff\xfe-raw.mp4");
        // ":" at the start of a path is Qt's resource prefix; these names must still land in dest
        // as plain names.
        const QList<ZipEntry> entries{
            {ZipEntry::Dir, ":dir/", {}}, file(":dir/in.mp4", "in"), file(":top.mp4", "top"), raw};
        const QString zip = sandbox.path() + "/names.zip";
        QVERIFY(writeZip(zip, entries));
        const QString dest = sandbox.path() + "/dest";
        // The working directory is switched to an empty folder of its own, so anything written
        // relative to it rather than to dest shows up there.
        const QString working = sandbox.path() + "/working";
        QVERIFY(QDir().mkpath(dest) && QDir().mkpath(working));
        const QString saved = QDir::currentPath();
        // Restored right after unpack, before any check can end the test early.
        QVERIFY(QDir::setCurrent(working));
        unpack(mode, zip, dest);
        QVERIFY(QDir::setCurrent(saved));
        LogCapture::flush();

        QCOMPARE(treeOf(working), QStringList());
        QCOMPARE(Sandbox::read(dest + "/:dir/in.mp4"), QByteArray("in"));
        QCOMPARE(Sandbox::read(dest + "/:top.mp4"), QByteArray("top"));
        const QByteArray rawPath = QFile::encodeName(dest) + "/\xff\xfe-raw.mp4";
        struct stat status;
        // Checked through the raw bytes. The result is kept and asserted only after
        // forceRemoveDir, so a failure does not leave the tree behind.
        const bool rawIsFile = ::lstat(rawPath.constData(), &status) == 0 && S_ISREG(status.st_mode);
        // A name that is not UTF-8 is beyond the sandbox's own removal.
        forceRemoveDir(dest);
        QVERIFY2(rawIsFile, qPrintable(mode));
    }
}

void TestExtractionGuards::modesChosenHere_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QStringList>("expected"); // "path mode" of everything unpacked whole

    // Returns a copy of the entry with its stored Unix mode replaced.
    const auto with = [](ZipEntry entry, quint32 mode) {
        entry.mode = mode;
        return entry;
    };
    const ZipEntry::Kind dir = ZipEntry::Dir;
    // Set-user-ID, set-group-ID, sticky and world-write bits are all dropped. Folders and
    // owner-executable files get 755, the rest 644: 0104777 and 0102775 become 755, while 0100666,
    // 0101644 and 0100600 become 644.
    QTest::newRow("set-id program, folders writable by all")
        << QList<ZipEntry>{with({dir, "App.app/", {}}, 040777),
                           with({dir, "App.app/Contents/", {}}, 041777),
                           with({dir, "App.app/Contents/MacOS/", {}}, 040700),
                           with(file("App.app/Contents/MacOS/App.mp4", "program"), 0104777),
                           with(file("App.app/Contents/group.mp4", "g"), 0102775),
                           with(file("App.app/Contents/shared.mp4", "s"), 0100666),
                           with(file("App.app/Contents/sticky.mp4", "s"), 0101644),
                           with(file("App.app/Contents/private.mp4", "p"), 0100600)}
        << QStringList{"App.app 755",
                       "App.app/Contents 755",
                       "App.app/Contents/MacOS 755",
                       "App.app/Contents/MacOS/App.mp4 755",
                       "App.app/Contents/group.mp4 755",
                       "App.app/Contents/private.mp4 644",
                       "App.app/Contents/shared.mp4 644",
                       "App.app/Contents/sticky.mp4 644"};
    // Read-only stored modes do not carry over: 0100500 has the owner's execute bit and becomes
    // 755, 0100444 becomes 644, and the folder 040555 becomes 755.
    QTest::newRow("read-only folder and files")
        << QList<ZipEntry>{with({dir, "ro/", {}}, 040555), with(file("ro/r.mp4", "r"), 0100444),
                           with(file("ro/x.mp4", "x"), 0100500)}
        << QStringList{"ro 755", "ro/r.mp4 644", "ro/x.mp4 755"};
    // With a stored mode of 0, the folder still gets 755 and the file 644.
    QTest::newRow("no modes stored") << QList<ZipEntry>{with({dir, "w/", {}}, 0), with(file("w/a.mp4", "a"), 0)}
                                     << QStringList{"w 755", "w/a.mp4 644"};
    // Folders made only because a file lies below them also get 755.
    QTest::newRow("folders the archive does not list")
        << QList<ZipEntry>{file("deep/er/a.mp4", "a")} << QStringList{"deep 755", "deep/er 755", "deep/er/a.mp4 644"};
}

// What is unpacked gets 0755 (folders, and files the archive marks executable for their
// owner) or 0644, whatever the archive stores and whatever the process's umask.
void TestExtractionGuards::modesChosenHere()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QStringList, expected);

    for (const QString& mode : modes) {
        Sandbox sandbox;
        const QString zip = sandbox.path() + "/modes.zip";
        QVERIFY(writeZip(zip, entries));
        const QString dest = sandbox.path() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        // A umask of 077 would strip group and other bits from anything created with default
        // modes, so seeing 755 and 644 shows the modes are set explicitly. The old umask is
        // restored right after.
        const mode_t saved = ::umask(077);
        unpack(mode, zip, dest);
        ::umask(saved);
        LogCapture::flush();

        const QStringList tree = treeOf(dest);
        // The whole mode must unpack everything; the selective mode may keep less, but whatever it
        // keeps must have its expected mode.
        if (mode == "whole")
            QCOMPARE(tree.size(), expected.size());
        for (const QString& path : tree) {
            // & 07777 drops the file type bits and keeps the permission and special bits.
            const QString got = path + " " + QString::number(modeOf(dest + "/" + path) & 07777, 8);
            QVERIFY2(expected.contains(got), qPrintable(mode + ": " + got));
        }
    }
}

void TestExtractionGuards::boundedMemoryAndSpace_data()
{
    QTest::addColumn<QByteArray>("archive");

    ZipEntry declared2GiB = file("a.mp4", QByteArray(), true);
    // An empty deflated entry that declares 2 GiB. The archive stays at most 110 bytes, so any
    // memory or space taken can only come from the declared size.
    declared2GiB.size = 0x80000000u;
    const QByteArray small = zipBytes({declared2GiB});
    QVERIFY(small.size() <= 110);
    QTest::newRow("small archive declaring 2 GiB") << small;

    ZipEntry longer = file("a.mp4", QByteArray(), true);
    // 1200 MiB of zeros, deflated in 1 MiB pieces, declared as a single zero byte with that byte's
    // CRC, so the data run far past the declaration.
    longer.payload = deflatedZeros(qint64(1200) << 20);
    longer.size = 1;
    longer.crc = quint32(crc32(0, reinterpret_cast<const Bytef*>("\0"), 1));
    QTest::newRow("1200 MiB declared as 1 byte") << zipBytes({longer});

    // Entries of almost 4 GiB each, more of them than there is room for.
    const qint64 available = QStorageInfo(QDir::tempPath()).bytesAvailable();
    QList<ZipEntry> many;
    // Entries are added while the sum declared so far is at most the free space, each declaring
    // 0xfffff000 bytes. With 10 GiB free this makes 3 entries, close to 12 GiB declared.
    for (qint64 declared = 0; declared <= available; declared += 0xfffff000u) {
        ZipEntry entry = file(QString("big%1.mp4").arg(many.size()), QByteArray(), true);
        entry.size = 0xfffff000u;
        many.append(entry);
    }
    QTest::newRow("more declared than the free space") << zipBytes(many);

    // Work that grew with the square of a name's length took gigabytes for this one.
    QTest::newRow("one name of 64 KB") << zipBytes({file(QString("a/").repeated(32000) + "f0.mp4", "x")});
}

// Whatever an archive declares, unpacking it takes little memory and refuses what does not
// fit or cannot be unpacked: a process limited to 512 MiB of address space unpacks nothing
// and ends normally.
void TestExtractionGuards::boundedMemoryAndSpace()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer needs more address space than the limit leaves");
#endif
    QFETCH(QByteArray, archive);

    for (const QString& mode : modes) {
        Sandbox sandbox;
        const QString zip = sandbox.path() + "/declared.zip";
        QVERIFY(Sandbox::write(zip, archive));
        const QString dest = sandbox.path() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        // A separate process keeps the address-space limit and any crash out of this test runner;
        // its error output is forwarded to this one's.
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The arguments are the limit of 512 MiB from the comment above, the mode, the archive and
        // the destination.
        helper.start(EXTRACTION_HELPER, {"512", mode, zip, dest});
        QVERIFY(helper.waitForFinished(120000));
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0, qPrintable(mode));
        // The helper must end normally with exit code 0 and print "0", and the destination must
        // stay empty.
        QCOMPARE(helper.readAllStandardOutput().trimmed(), QByteArray("0"));
        QCOMPARE(treeOf(dest), QStringList());
    }
}

// The archive named is a named pipe that nobody writes: it is refused at once.
void TestExtractionGuards::archiveThatBlocks()
{
    for (const QString& mode : modes) {
        Sandbox sandbox;
        const QString zip = sandbox.path() + "/Salvix Setup.zip";
        // A FIFO in place of the archive: opening it for reading blocks until a writer opens it.
        QCOMPARE(::mkfifo(QFile::encodeName(zip).constData(), 0600), 0);
        const QString dest = sandbox.path() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        // Starts true, so the check below passes only when unpack really returned false.
        bool extracted = true;
        const bool returned =
            returnsWithoutHanging([&] { extracted = unpack(mode, zip, dest); },
                                  [&] {
                                      // Opening a FIFO for writing without blocking fails while no
                                      // reader has it open, so this succeeds only while the
                                      // unpacking waits on it. Closing it then gives the reader
                                      // end of file.
                                      const int fd = ::open(QFile::encodeName(zip).constData(), O_WRONLY | O_NONBLOCK);
                                      if (fd >= 0)
                                          ::close(fd);
                                  });
        LogCapture::flush();
        QVERIFY2(returned, qPrintable(mode));
        QVERIFY(!extracted);
        QCOMPARE(treeOf(dest), QStringList());
    }
}

// A named pipe where an entry goes is replaced by the entry, not written into.
void TestExtractionGuards::entryThatBlocks()
{
    for (const QString& mode : modes) {
        Sandbox sandbox;
        const QString zip = sandbox.path() + "/a.zip";
        QVERIFY(writeZip(zip, {file("a.mp4", "video", true)}));
        const QString dest = sandbox.path() + "/dest";
        QVERIFY(QDir().mkpath(dest));
        // A FIFO at the path where the entry a.mp4 goes.
        const QByteArray fifo = QFile::encodeName(dest + "/a.mp4");
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const bool returned = returnsWithoutHanging([&] { unpack(mode, zip, dest); },
                                                    [&] {
                                                        // A reader opened without blocking frees a writer
                                                        // waiting to open the FIFO. Closing it at once makes
                                                        // later writes fail, and with SIGPIPE ignored that
                                                        // failure is an error return.
                                                        const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
                                                        if (fd >= 0)
                                                            ::close(fd);
                                                    });
        LogCapture::flush();
        QVERIFY2(returned, qPrintable(mode));
        // Afterwards the path must be a regular file holding the entry's bytes, not the FIFO.
        QVERIFY(S_ISREG(modeOf(dest + "/a.mp4")));
        QCOMPARE(Sandbox::read(dest + "/a.mp4"), QByteArray("video"));
    }
}

// A hard link planted where an entry goes, to a file outside, gets neither the entry's
// bytes nor its mode: the entry is a new file.
void TestExtractionGuards::hardLinkInDestination()
{
    for (const QString& mode : modes) {
        Sandbox sandbox;
        const QString victim = sandbox.path() + "/outside/document.txt";
        QVERIFY(Sandbox::write(victim, "the user's document"));
        // The victim gets mode 0600, and that value must survive unchanged.
        QVERIFY(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString name = "Salvix Setup.app/Contents/MacOS/Salvix Setup.mp4";
        const QString dest = sandbox.path() + "/Upgrade";
        QVERIFY(QDir().mkpath(dest + "/Salvix Setup.app/Contents/MacOS"));
        // A hard link at the entry's own path, sharing the victim's data and mode.
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(dest + "/" + name).constData()), 0);
        const QString zip = sandbox.path() + "/Salvix Setup.zip";
        QVERIFY(writeZip(zip, {{ZipEntry::Dir, "Salvix Setup.app/", {}},
                               {ZipEntry::Dir, "Salvix Setup.app/Contents/", {}},
                               {ZipEntry::Dir, "Salvix Setup.app/Contents/MacOS/", {}},
                               {ZipEntry::Executable, name, "new program"}}));
        const quint32 victimMode = modeOf(victim);
        unpack(mode, zip, dest);
        LogCapture::flush();

        QCOMPARE(Sandbox::read(victim), QByteArray("the user's document"));
        QCOMPARE(QString::number(modeOf(victim), 8), QString::number(victimMode, 8));
        QCOMPARE(Sandbox::read(dest + "/" + name), QByteArray("new program"));
        // Only the whole mode's resulting mode is checked: an Executable entry must come out as
        // 755.
        if (mode == "whole")
            QCOMPARE(QString::number(modeOf(dest + "/" + name) & 07777, 8), QString("755"));
    }
}

void TestExtractionGuards::notAnArchive_data()
{
    QTest::addColumn<QString>("content"); // a file to copy, or the bytes themselves

    // The test program's own file, copied; the row's name says it holds compiled-in archive
    // resources.
    QTest::newRow("the running program, archive resources compiled in") << QCoreApplication::applicationFilePath();
    QTest::newRow("text") << "text, no archive";
    QTest::newRow("empty") << "";
}

// A file that holds no zip archive, such as the running program itself, is not unpacked,
// and that is no error: nothing is logged.
void TestExtractionGuards::notAnArchive()
{
    QFETCH(QString, content);
    Sandbox sandbox;
    const QString zip = sandbox.path() + "/Salvix Setup.zip";
    // An absolute path is a file to copy; anything else is written as bytes, so the empty row
    // gives a file of zero bytes.
    if (QFileInfo(content).isAbsolute())
        QVERIFY(QFile::copy(content, zip));
    else
        QVERIFY(Sandbox::write(zip, content.toUtf8()));
    const QString dest = sandbox.path() + "/Upgrade";
    QVERIFY(!extractZipToPath(zip, dest));
    // No log line at all, and dest is never created.
    QCOMPARE(LogCapture::flush(), QStringList());
    QVERIFY(!QFileInfo::exists(dest));
}

void TestExtractionGuards::forceRemoveDirOddTrees_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("names that are not UTF-8") << "bytes";
    QTest::newRow("deeper than the path length limit") << "deep";
}

void TestExtractionGuards::forceRemoveDirOddTrees()
{
    QFETCH(QString, layout);
    Sandbox sandbox;
    const QString target = sandbox.path() + "/image";
    QVERIFY(QDir().mkpath(target));
    // Everything below is made relative to open folder descriptors, so no full path is ever built;
    // that is what lets the deep tree exceed the path length limit.
    int folder = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0);
    if (layout == "bytes") {
        QCOMPARE(::mkdirat(folder, "\xff\xfe", 0755), 0);
        const int file = ::openat(folder, "\xff\xfe/\x80.png", O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(file >= 0);
        ::close(file);
        // A link with a name that is not UTF-8, pointing at "/", among what the removal must take
        // away.
        QCOMPARE(::symlinkat("/", folder, "\xc3\x28"), 0);
    } else {
        // 1200 nested "level" folders. Each step opens the new folder and closes its parent, so
        // one descriptor is open at a time. The path grows by 6 bytes a level, about 7200 bytes in
        // all.
        for (int depth = 0; depth < 1200; ++depth) {
            QCOMPARE(::mkdirat(folder, "level", 0755), 0);
            const int next = ::openat(folder, "level", O_RDONLY | O_DIRECTORY);
            ::close(folder);
            folder = next;
            QVERIFY(folder >= 0);
        }
        const int file = ::openat(folder, "frame.png", O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(file >= 0);
        ::close(file);
    }
    ::close(folder);

    forceRemoveDir(target);
    struct stat status;
    // The target must be gone entirely: lstat fails with ENOENT.
    QVERIFY(::lstat(QFile::encodeName(target).constData(), &status) != 0 && errno == ENOENT);
}

// A second writer swaps a folder of the tree for a link to an outside folder, again and
// again, while the tree is removed: nothing outside is removed or changes its mode.
void TestExtractionGuards::forceRemoveDirRace()
{
    QElapsedTimer timer;
    timer.start();
    // At most 40 rounds, and none starts after 30 seconds.
    for (int round = 0; round < 40 && timer.elapsed() < 30000; ++round) {
        Sandbox sandbox;
        // The outside folder holds what the swapped folder holds, under the same names.
        const QString outside = sandbox.path() + "/outside";
        const QString target = sandbox.path() + "/image";
        // Both folders get sub/frame0.png to frame199.png, and each sub is left with only read and
        // search permission for its owner. Emptying sub therefore needs a mode change, and that
        // change must never reach the outside copy.
        for (const QString& folder : {outside, target + "/theme"}) {
            for (int i = 0; i < 200; ++i)
                QVERIFY(Sandbox::write(QString("%1/sub/frame%2.png").arg(folder).arg(i), "png"));
            QVERIFY(QFile::setPermissions(folder + "/sub", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QStringList before = snapshot(outside);
        {
            // The swapper runs only within this block; its destructor stops it and waits, so all
            // swapping is over before the outside is compared.
            FolderSwapper swapper(target + "/theme", outside);
            forceRemoveDir(target);
        }
        QCOMPARE(snapshot(outside), before);
        // Gives the owner write permission back, so outside/sub can be removed along with the
        // sandbox.
        QFile::setPermissions(outside + "/sub",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

// The same while an archive is unpacked into the tree: nothing is written outside.
void TestExtractionGuards::extractionRace()
{
    // The archive is built once: a theme folder and 300 deflated clips of 4096 bytes each.
    QList<ZipEntry> entries{{ZipEntry::Dir, "theme/", {}}};
    for (int i = 0; i < 300; ++i)
        entries.append(file(QString("theme/clip%1.mp4").arg(i), text(4096), true));
    const QByteArray archive = zipBytes(entries);

    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 40 && timer.elapsed() < 30000; ++round) {
        for (const QString& mode : modes) {
            Sandbox sandbox;
            const QString outside = sandbox.path() + "/outside";
            QVERIFY(Sandbox::write(outside + "/keep.txt", "keep"));
            const QString zip = sandbox.path() + "/race.zip";
            QVERIFY(Sandbox::write(zip, archive));
            const QString dest = sandbox.path() + "/dest";
            // dest/theme exists beforehand, so the swapper has a folder to swap from the start.
            QVERIFY(QDir().mkpath(dest + "/theme"));
            const QStringList before = snapshot(outside);
            {
                FolderSwapper swapper(dest + "/theme", outside);
                unpack(mode, zip, dest);
            }
            LogCapture::flush();
            // outside holds only keep.txt; any clip written through the link would change its
            // snapshot.
            QVERIFY2(snapshot(outside) == before, qPrintable(QString("%1, round %2").arg(mode).arg(round)));
        }
    }
}

QTEST_GUILESS_MAIN(TestExtractionGuards)
#include "tst_ExtractionGuards.moc"
