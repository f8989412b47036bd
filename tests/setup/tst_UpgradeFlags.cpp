/*
 * Exercises decideUpgradeFlags, the start-up decision that either accepts a downloaded upgrade
 * archive (case b) or accepts the running program as the upgrade (case a), inside a Sandbox. Each
 * test resets gConfig, sets the running version through QCoreApplication::setApplicationVersion,
 * and writes an installed bundle's Info.plist, the archive and its check file of SHA-1 hex digest.
 * It then calls the decision between two LogCapture::flush calls: the first drops older lines, the
 * second collects the decision's own. Results are read from the gConfig flags, the upgrade
 * folder's entries and the captured log lines. Helpers below stage the hostile cases: named pipes,
 * renames raced against inotify events, shared permissions or other owners, huge inflation and a
 * staging folder that cannot be made.
 */
#include "GlobalConfig.h"
#include "Locations.h"
#include "LogCapture.h"
#include "Sandbox.h"
#include "UpgradeFlags.h"
#include "ZipFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The distinct start of each log row of the decision.
const QStringList rowTexts = {
    "[main] toUpgradePath:",
    "[main] run if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) patchToolVersion:",
    "[main] run if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) check file versions, upgradeFileVersion:",
    "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) find invalid upgrade file, and remove it",
    "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) invalid upgrade file, and remove it",
    "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) isToUpgradeTool regard as:",
    "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) isToUpgradeTool set as:",
    "[main] if (!toUpgradePath.isEmpty() && QFile::exists(toUpgradePath)) end, and isToUpgradeTool:",
    "[main] main function called, and gConfig.is_upgrade_tool:",
    "[main] gConfig.is_upgrade_tool set as false, and isToUpgradeTool:",
    "[main] gConfig.is_upgrade_tool set as true, and isToUpgradeTool:",
};

// A path relative to getUpgradeFolder() where an accepted archive's program lands.
// renameOverTheArchiveAtEachStep reads it back to tell which archive's content was unpacked.
const QString kProgramInUpgrade = "/Salvix Setup.app/Contents/MacOS/Salvix Setup";

// The entries of a bundle "Salvix Setup.app" of the given version.
QList<ZipEntry> setupBundle(const QString& version, const QByteArray& program = "new program")
{
    // The folder entries come first so the unpacked tree has its folders. The program bytes
    // default to "new program", which onlyAnAcceptedArchivesContentStays reads back; passing
    // distinct bytes gives two archives of the same version different digests.
    return {{ZipEntry::Dir, "Salvix Setup.app/", {}},
            {ZipEntry::Dir, "Salvix Setup.app/Contents/", {}},
            {ZipEntry::Dir, "Salvix Setup.app/Contents/MacOS/", {}},
            {ZipEntry::File, "Salvix Setup.app/Contents/MacOS/Salvix Setup", program},
            {ZipEntry::File, "Salvix Setup.app/Contents/Info.plist", Sandbox::infoPlist(version)}};
}

// Runs the decision of a case (b) start on a thread of its own, so that a decision
// that blocks on a named pipe fails the test instead of stopping it: after the wait
// the pipes are opened for writing, which lets a blocked reader go on.
bool decideWithin(int milliseconds, QString& toUpgradePath, const QStringList& pipes)
{
    // The running program lies under the home folder and not at the archive's path, so only case
    // (b) can apply.
    const QFileInfo running(QDir::homePath() + "/Salvix Setup.app/Contents/MacOS/Salvix Setup");
    QByteArray program = "Salvix Setup";
    // argc is 1 here, so no argv word can force anything.
    char* argv[] = {program.data(), nullptr};
    // Captures toUpgradePath and argv by reference. This is sound only because the function never
    // returns, and never deletes the thread, before the thread has finished.
    QThread* thread = QThread::create(
        [&toUpgradePath, running, &argv] { decideUpgradeFlags(toUpgradePath, running, getMainToolPath(), 1, argv); });
    thread->start();
    // The verdict is fixed here. Whatever the unblocking loop below achieves later, a decision
    // that did not end within the limit stays a failure.
    const bool finished = thread->wait(milliseconds);
    // An O_WRONLY | O_NONBLOCK open of a FIFO succeeds only while a reader has it open, and that
    // open releases a reader blocked in open. The loop repeats every 100 ms because the decision
    // may block again at the next open.
    while (!thread->isFinished()) {
        for (const QString& pipe : pipes) {
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        thread->wait(100);
    }
    // Deleted only once isFinished() is true, so the lambda's references never outlive this frame.
    delete thread;
    return finished;
}

// Sorted by name, with hidden and system entries included, so a stray dot file left behind would
// break the list comparisons.
QStringList upgradeFolderEntries()
{
    return QDir(getUpgradeFolder())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Salvix 3.1.0 installed, this Salvix Setup 3.2.0, an "Upgrade" folder.
void placeInstalledSalvix(const Sandbox& sandbox)
{
    // A fresh GlobalConfig, so flags set by an earlier test or data row cannot leak into this one.
    gConfig = GlobalConfig();
    // Running 3.2.0 against installed 3.1.0: a setup bundle of 3.3.0 is newer than both, which the
    // decision rows show is what acceptance needs.
    QCoreApplication::setApplicationVersion("3.2.0");
    QVERIFY(Sandbox::write(sandbox.applications() + "/Salvix.app/Contents/Info.plist", Sandbox::infoPlist("3.1.0")));
    // Also puts a program at getMainToolPath(), so the main tool counts as present.
    QVERIFY(Sandbox::write(getMainToolPath(), "program"));
    QVERIFY(QDir().mkpath(getUpgradeFolder()));
}

// A start-up's decision, as a program that is not the archive runs it.
bool decide(const Sandbox& sandbox, QString& toUpgradePath)
{
    // The running program's path is never the archive's path, so this helper only reaches case
    // (b), with argc 1.
    QByteArray program = "Salvix Setup";
    char* argv[] = {program.data(), nullptr};
    return decideUpgradeFlags(toUpgradePath,
                              QFileInfo(sandbox.path() + "/Salvix Setup.app/Contents/MacOS/Salvix Setup"),
                              getMainToolPath(), 1, argv);
}

// Bytes this process has handed to write(2) and its kin so far.
qint64 bytesWritten()
{
    // Reads Linux's /proc/self/io. Its wchar counts bytes passed to write-like calls, whether or
    // not they reach storage. Returns -1 if no wchar line is found.
    const QList<QByteArray> lines = Sandbox::read("/proc/self/io").split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The CRC-32 of size zero bytes, a whole number of MiB.
quint32 crcOfZeros(qint64 size)
{
    // Adds one MiB of zeros per round, so a size that is not a whole number of MiB is rounded up.
    // For example, 16 MiB takes 16 rounds starting from zlib's initial crc32(0, nullptr, 0).
    const QByteArray zeros(1024 * 1024, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (qint64 done = 0; done < size; done += zeros.size())
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
    return quint32(crc);
}

// A second writer: watches a folder and renames a prepared file over a name in it as
// soon as the count-th event in the folder has arrived.
class RenameOnEvent
{
public:
    // Members are initialised in declaration order, so watch exists before the constructor body
    // adds the watch and starts the thread that reads it.
    RenameOnEvent(const QString& folder, const QString& from, const QString& over, int count)
        : from(QFile::encodeName(from))
        , over(QFile::encodeName(over))
        , overName(QFile::encodeName(QFileInfo(over).fileName()))
        , count(count)
        , watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Every kind of event on the folder's entries is counted: opens, reads, closes, creations
        // and renames alike. The count passed in therefore picks one step of the decision's file
        // activity.
        inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_ALL_EVENTS);
        writer = std::thread([this] { run(); });
    }
    // Setting stop ends run() at its next idle 5 ms poll, or it has already ended after a rename.
    // Joining before closing watch keeps the thread from reading a closed descriptor.
    ~RenameOnEvent()
    {
        stop = true;
        writer.join();
        ::close(watch);
    }

    // Both getters read atomics written by the writer thread. The test reads them after
    // decideWithin has returned, before the destructor runs.
    bool renamed() const { return hasRenamed; }
    // The name was opened before the rename.
    bool openedBefore() const { return wasOpened; }

private:
    // Counts events across all reads. At the count-th event it renames once; after that, or on
    // stop while idle, it returns.
    void run()
    {
        int seen = 0;
        // Aligned so that the reinterpret_cast to inotify_event below reads a properly aligned
        // struct.
        alignas(inotify_event) char buffer[4096];
        // Events that arrived before the stop are still counted.
        while (!hasRenamed) {
            pollfd ready{watch, POLLIN, 0};
            // A 5 ms timeout, so an idle loop notices stop quickly. When events are pending, the
            // loop keeps reading them instead of stopping.
            if (::poll(&ready, 1, 5) <= 0) {
                if (stop)
                    break;
                continue;
            }
            // A failed read gives -1, and the inner loop then does nothing. Each event is a fixed
            // header followed by len bytes of NUL-padded name.
            const ssize_t size = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < size && !hasRenamed;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The open check comes before the count check, so an IN_OPEN of the archive's name
                // that is itself the count-th event counts as opened before the rename.
                if ((event->mask & IN_OPEN) && event->len > 0 && overName == event->name)
                    wasOpened = true;
                // Only the exact count-th event triggers the rename. If rename fails, seen has
                // passed count and no later event retries it.
                if (++seen == count)
                    hasRenamed = ::rename(from.constData(), over.constData()) == 0;
                // Steps past the header and the padded name to the next event in the buffer.
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }

    // The prepared file that is renamed over the target.
    const QByteArray from;
    const QByteArray over;
    // The bare file name, because events on a watched folder carry only the entry's name, not its
    // path.
    const QByteArray overName;
    const int count;
    const int watch;
    // Shared between the test thread and the writer thread, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<bool> hasRenamed{false};
    std::atomic<bool> wasOpened{false};
    std::thread writer;
};

} // namespace

// Each private slot is a Qt Test function, and a slot ending in _data supplies the rows for the
// slot of the same name.
class TestUpgradeFlags : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decision_data();
    void decision();
    void rowTextsOfAnAcceptedDownload();
    void onlyAnAcceptedArchivesContentStays_data();
    void onlyAnAcceptedArchivesContentStays();
    void pipeInPlaceOfAFileIsRejected_data();
    void pipeInPlaceOfAFileIsRejected();
    void archiveWithAWrongDigestIsNeverWritten_data();
    void archiveWithAWrongDigestIsNeverWritten();
    void renameOverTheArchiveAtEachStep_data();
    void renameOverTheArchiveAtEachStep();
    void downloadOfAnotherOrSharedCountsAsNone_data();
    void downloadOfAnotherOrSharedCountsAsNone();
    void archiveTextInTheLogIsBounded_data();
    void archiveTextInTheLogIsBounded();
    void privateFolderThatCannotBeMadeIsReported();
};

void TestUpgradeFlags::initTestCase()
{
    // The downloads made here are unshared, as Salvix makes them, whatever the caller's mask.
    ::umask(022);
    // Routes log output into LogCapture, and the flush drops whatever was logged before the first
    // test.
    LogCapture::install();
    LogCapture::flush();
}

// Each rows list holds 1-based indices into rowTexts, in log order. For example, a rejected
// download logs 1, 3, 5, 8 and 9, and an accepted one has 7 in place of 5. Case (a) logs 2 and
// then 6 if accepted or 4 if rejected. Row 10 appears whenever no installed program is found, and
// row 11 only when the force word is honoured.
void TestUpgradeFlags::decision_data()
{
    QTest::addColumn<QString>("installed"); // null: no installed Salvix
    QTest::addColumn<QString>("running"); // the running program's version
    QTest::addColumn<QString>("archive"); // "none", "downloaded" (case b), "running" (case a)
    QTest::addColumn<QString>("archiveVersion"); // of the bundle in a downloaded archive; null: no bundle
    QTest::addColumn<QString>("check"); // "good", "wrong", "missing"
    QTest::addColumn<QString>("word"); // argv[2]; null: only two arguments
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("flags"); // set flags: f force, u is_upgrade_tool, r reminder
    QTest::addColumn<QList<int>>("rows");

    // A null QString, which the isNull() checks in decision() treat differently from the empty
    // running version of the "(a) no running version" row.
    const QString none;
    QTest::newRow("no archive") << "3.1.0"
                                << "3.2.0"
                                << "none" << none << "missing" << none << false << "" << QList<int>{1, 9};
    QTest::newRow("no archive, no installed Salvix")
        << none << "3.2.0"
        << "none" << none << "missing" << none << false << "" << QList<int>{1, 9, 10};
    QTest::newRow("(b) accepted") << "3.1.0"
                                  << "3.2.0"
                                  << "downloaded"
                                  << "3.3.0"
                                  << "good" << none << true << "" << QList<int>{1, 3, 7, 8, 9};
    QTest::newRow("(b) without check file") << "3.1.0"
                                            << "3.2.0"
                                            << "downloaded"
                                            << "3.3.0"
                                            << "missing" << none << false << "" << QList<int>{1, 3, 5, 8, 9};
    QTest::newRow("(b) wrong digest") << "3.1.0"
                                      << "3.2.0"
                                      << "downloaded"
                                      << "3.3.0"
                                      << "wrong" << none << false << "" << QList<int>{1, 3, 5, 8, 9};
    // The archive equals the installed version, so it is rejected: being equal is not enough.
    QTest::newRow("(b) same version as installed") << "3.3.0"
                                                   << "3.2.0"
                                                   << "downloaded"
                                                   << "3.3.0"
                                                   << "good" << none << false << "" << QList<int>{1, 3, 5, 8, 9};
    // With the next row, shows that the archive must be newer than both the running and the
    // installed version. Here it is newer than running 3.2.0 but not than installed 3.4.0.
    QTest::newRow("(b) newer than running, not than installed")
        << "3.4.0"
        << "3.2.0"
        << "downloaded"
        << "3.3.0"
        << "good" << none << false << "" << QList<int>{1, 3, 5, 8, 9};
    QTest::newRow("(b) newer than installed, not than running")
        << "3.0.0"
        << "3.3.0"
        << "downloaded"
        << "3.2.0"
        << "good" << none << false << "" << QList<int>{1, 3, 5, 8, 9};
    QTest::newRow("(b) no bundle in the archive")
        << "3.1.0"
        << "3.2.0"
        << "downloaded" << none << "good" << none << false << "" << QList<int>{1, 3, 5, 8, 9};
    QTest::newRow("(b) no installed Salvix") << none << "3.2.0"
                                             << "downloaded"
                                             << "3.3.0"
                                             << "good" << none << false << "" << QList<int>{1, 3, 5, 8, 9, 10};
    // The lower-case word as argv[2] sets force_upgrade_tool and is_upgrade_tool and logs row 11.
    QTest::newRow("(a) accepted and forced") << "3.1.0"
                                             << "3.2.0"
                                             << "running" << none << "good"
                                             << "force_upgrade_tool" << true << "fu" << QList<int>{1, 2, 6, 8, 9, 11};
    // The same word in capitals is not matched. The program is still accepted, but only the
    // reminder flag is set.
    QTest::newRow("(a) word in capitals") << "3.1.0"
                                          << "3.2.0"
                                          << "running" << none << "good"
                                          << "FORCE_UPGRADE_TOOL" << true << "r" << QList<int>{1, 2, 6, 8, 9};
    QTest::newRow("(a) too few arguments")
        << "3.1.0"
        << "3.2.0"
        << "running" << none << "good" << none << true << "r" << QList<int>{1, 2, 6, 8, 9};
    // An empty running version fails case (a) even with a good digest.
    QTest::newRow("(a) no running version")
        << "3.1.0"
        << ""
        << "running" << none << "good" << none << false << "" << QList<int>{1, 2, 4, 8, 9};
    QTest::newRow("(a) wrong digest") << "3.1.0"
                                      << "3.2.0"
                                      << "running" << none << "wrong" << none << false << ""
                                      << QList<int>{1, 2, 4, 8, 9};
    QTest::newRow("(a) not newer than installed")
        << "3.2.0"
        << "3.2.0"
        << "running" << none << "good" << none << false << "" << QList<int>{1, 2, 4, 8, 9};
    // The force word has no effect when there is no installed program to compare with.
    QTest::newRow("(a) no installed Salvix") << none << "3.2.0"
                                             << "running" << none << "good"
                                             << "force_upgrade_tool" << false << "" << QList<int>{1, 2, 4, 8, 9, 10};
}

void TestUpgradeFlags::decision()
{
    QFETCH(QString, installed);
    QFETCH(QString, running);
    QFETCH(QString, archive);
    QFETCH(QString, archiveVersion);
    QFETCH(QString, check);
    QFETCH(QString, word);
    QFETCH(bool, accepted);
    QFETCH(QString, flags);
    QFETCH(QList<int>, rows);

    Sandbox sandbox;
    gConfig = GlobalConfig();
    QCoreApplication::setApplicationVersion(running);

    // Installed content is written only when the row names a version; otherwise the application
    // folder stays empty.
    const QString app = sandbox.applications() + "/Salvix.app/Contents";
    if (!installed.isNull()) {
        QVERIFY(Sandbox::write(app + "/Info.plist", Sandbox::infoPlist(installed)));
        QVERIFY(Sandbox::write(app + "/MacOS/Salvix", "program"));
    }

    // The same path serves as the downloaded zip in case (b) and as the running program's own file
    // in case (a).
    const QString archivePath = getToUpgradeFilePath();
    if (archive == "downloaded") {
        // The zip reader makes only the folders that have entries of their own.
        QList<ZipEntry> entries = {{ZipEntry::Dir, "Salvix Setup.app/", {}},
                                   {ZipEntry::Dir, "Salvix Setup.app/Contents/", {}},
                                   {ZipEntry::Dir, "Salvix Setup.app/Contents/MacOS/", {}},
                                   {ZipEntry::File, "Salvix Setup.app/Contents/MacOS/Salvix Setup", "new program"}};
        if (!archiveVersion.isNull())
            entries.append(
                {ZipEntry::File, "Salvix Setup.app/Contents/Info.plist", Sandbox::infoPlist(archiveVersion)});
        QVERIFY(QDir().mkpath(getUpgradeFolder()));
        QVERIFY(writeZip(archivePath, entries));
    } else if (archive == "running") {
        // In case (a) the file holds arbitrary bytes, not a zip: only its digest matters.
        QVERIFY(Sandbox::write(archivePath, "the running program"));
    }
    const QString checkPath = sandbox.userFolder() + "/Upgrade/Salvix Setup.dat";
    // A good digest is written in upper case with a trailing newline, and the "good" rows are
    // still accepted. So the comparison ignores case and the trailing newline.
    if (check == "good")
        QVERIFY(Sandbox::write(checkPath, Sandbox::sha1Hex(archivePath).toUpper() + "\n"));
    else if (check == "wrong")
        QVERIFY(Sandbox::write(checkPath, "0000000000000000000000000000000000000000"));

    // In case (a) the running program is the archive file itself; otherwise it is a path that no
    // archive occupies.
    const QFileInfo fileInfo1(
        archive == "running" ? archivePath : sandbox.applications() + "/Salvix Setup.app/Contents/MacOS/Salvix Setup");
    QByteArray program = "Salvix Setup";
    QByteArray first = "-psn";
    QByteArray third = word.toUtf8();
    // argv[1] is "-psn", and argc makes argv[2] visible only when the row has a word.
    char* argv[] = {program.data(), first.data(), third.data(), nullptr};
    const int argc = word.isNull() ? 2 : 3;

    // Passed in native, trimmed form, and the decision may clear it. The later checks expect it to
    // be empty exactly when nothing was accepted.
    QString toUpgradePath = QDir::toNativeSeparators(archivePath).trimmed();
    LogCapture::flush();
    const bool isToUpgradeTool = decideUpgradeFlags(toUpgradePath, fileInfo1, getMainToolPath(), argc, argv);
    const QStringList log = LogCapture::flush();

    QCOMPARE(gConfig.possible_patch_tool_to_upgrade, accepted);
    // The return value is true only for an accepted case (a). An accepted download leaves it false
    // and sets possible_patch_tool_to_upgrade instead.
    QCOMPARE(isToUpgradeTool, accepted && archive == "running");
    QCOMPARE(gConfig.force_upgrade_tool, flags.contains('f'));
    QCOMPARE(gConfig.is_upgrade_tool, flags.contains('u'));
    QCOMPARE(gConfig.to_upgrade_reminder, flags.contains('r'));
    QCOMPARE(gConfig.upgrade_reminder_declined, false);
    if (archive != "none") {
        // A rejected archive is deleted, while an accepted one stays where it was.
        QCOMPARE(QFile::exists(archivePath), accepted);
        QCOMPARE(toUpgradePath.isEmpty(), !accepted);
        // The check file stays, whatever the outcome.
        QCOMPARE(QFile::exists(checkPath), check != "missing");
    }
    // Only an accepted download has its program unpacked into the upgrade folder.
    if (archive == "downloaded")
        QCOMPARE(QFile::exists(getUpgradeFolder() + "/Salvix Setup.app/Contents/MacOS/Salvix Setup"), accepted);
    // A staging folder under the user folder must never be left behind, whether the archive was
    // accepted or not.
    QVERIFY(!QFileInfo::exists(sandbox.userFolder() + "/UpgradeStaging"));

    // A line that matched two texts would add two indices, so comparing with rows checks the
    // order, the count and that no unexpected row appeared.
    QList<int> logged;
    for (const QString& line : log) {
        for (int row = 0; row < rowTexts.size(); ++row) {
            if (line.contains(rowTexts.at(row)))
                logged.append(row + 1);
        }
    }
    QCOMPARE(logged, rows);
    // Every line of the decision is logged at INFO level.
    for (const QString& line : log)
        QVERIFY2(line.startsWith("INFO "), qPrintable(line));
}

// The items of rows 7 and 8 as the message stream writes them.
void TestUpgradeFlags::rowTextsOfAnAcceptedDownload()
{
    Sandbox sandbox;
    gConfig = GlobalConfig();
    QCoreApplication::setApplicationVersion("3.2.0");
    QVERIFY(Sandbox::write(sandbox.applications() + "/Salvix.app/Contents/Info.plist", Sandbox::infoPlist("3.1.0")));
    const QString archivePath = getToUpgradeFilePath();
    QVERIFY(QDir().mkpath(getUpgradeFolder()));
    // This archive has no program file and no MacOS folder, yet it is accepted: only the bundle's
    // Info.plist version is judged here.
    QVERIFY(
        writeZip(archivePath, {{ZipEntry::Dir, "Salvix Setup.app/", {}},
                               {ZipEntry::Dir, "Salvix Setup.app/Contents/", {}},
                               {ZipEntry::File, "Salvix Setup.app/Contents/Info.plist", Sandbox::infoPlist("3.3.0")}}));
    // A lower-case digest with no newline, the other spelling from the one decision() uses.
    QVERIFY(Sandbox::write(sandbox.userFolder() + "/Upgrade/Salvix Setup.dat", Sandbox::sha1Hex(archivePath)));
    const QString running = sandbox.path() + "/Salvix Setup.app/Contents/MacOS/Salvix Setup";

    QString toUpgradePath = archivePath;
    QByteArray program = "Salvix Setup";
    char* argv[] = {program.data(), nullptr};
    LogCapture::flush();
    // The decision returns false because this is case (b), even though the download is accepted.
    QVERIFY(!decideUpgradeFlags(toUpgradePath, QFileInfo(running), getMainToolPath(), 1, argv));
    const QStringList log = LogCapture::flush();

    // Exactly five lines means rows 1, 3, 7, 8 and 9, with no rejection line in between.
    QCOMPARE(log.size(), 5);
    // The message stream quotes strings and puts a space after each item, which is why every
    // expected line ends with a space.
    QVERIFY2(log.at(0).endsWith("[main] toUpgradePath: \"" + archivePath + "\" , and isExist(toUpgradePath): true "),
             qPrintable(log.at(0)));
    // Versions are logged in this order: the archive's bundle, the running program, then the
    // installed program.
    QVERIFY2(log.at(1).endsWith("check file versions, upgradeFileVersion: \"3.3.0\" patchToolVersion: \"3.2.0\" "
                                "mainToolVersion: \"3.1.0\" "),
             qPrintable(log.at(1)));
    QVERIFY2(log.at(2).endsWith("isToUpgradeTool set as: false , and fileInfo1.absoluteFilePath() =  \"" + running
                                + "\" , and fileInfo2.absoluteFilePath() =  \"" + archivePath + "\" "),
             qPrintable(log.at(2)));
    QVERIFY2(log.at(3).endsWith("end, and isToUpgradeTool: false "), qPrintable(log.at(3)));
    QVERIFY2(log.at(4).endsWith("[main] main function called, and gConfig.is_upgrade_tool: false "),
             qPrintable(log.at(4)));
}

// Case (b) judges the archive on its own content: what earlier runs left in the upgrade
// folder is neither read as the archive's bundle nor kept beside an accepted archive's
// content, and a rejected archive leaves nothing of its content behind.
void TestUpgradeFlags::onlyAnAcceptedArchivesContentStays_data()
{
    // The earlier video sits in a second bundle tree beside the setup bundle.
    QTest::addColumn<bool>("earlierContent"); // a bundle of version 3.3.0 and Salvix's videos from an earlier run
    QTest::addColumn<QString>("archiveVersion"); // of the archive's bundle; null: the archive holds videos only
    QTest::addColumn<bool>("goodDigest");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("entries"); // the upgrade folder's afterwards

    const QStringList onlyCheckFile{"Salvix Setup.dat"};
    // Sorted by name, as upgradeFolderEntries() lists them: the unpacked bundle, the check file
    // and the archive.
    const QStringList acceptedContent{"Salvix Setup.app", "Salvix Setup.dat", "Salvix Setup.zip"};
    // The earlier bundle is version 3.3.0 and would qualify, but the archive holds only videos, so
    // the leftover must not be read as the archive's bundle.
    QTest::newRow("earlier bundle is not the archive's") << true << QString() << true << false << onlyCheckFile;
    QTest::newRow("accepted archive replaces earlier content") << true << "3.3.0" << true << true << acceptedContent;
    QTest::newRow("rejected archive leaves none of its content") << false << "3.3.0" << false << false << onlyCheckFile;
    QTest::newRow("rejected archive clears earlier content") << true << "3.3.0" << false << false << onlyCheckFile;
}

void TestUpgradeFlags::onlyAnAcceptedArchivesContentStays()
{
    QFETCH(bool, earlierContent);
    QFETCH(QString, archiveVersion);
    QFETCH(bool, goodDigest);
    QFETCH(bool, accepted);
    QFETCH(QStringList, entries);

    Sandbox sandbox;
    gConfig = GlobalConfig();
    QCoreApplication::setApplicationVersion("3.2.0");
    QVERIFY(Sandbox::write(sandbox.applications() + "/Salvix.app/Contents/Info.plist", Sandbox::infoPlist("3.1.0")));
    const QString upgrade = getUpgradeFolder();
    // A leftover deep in a tree that no archive here contains. Every row expects it gone, so the
    // folder's old content is cleared in each case.
    const QString earlierVideo = upgrade + "/Salvix.app/Contents/Resources/image/background/light_2K/Scan/Scan.mp4";
    if (earlierContent) {
        QVERIFY(Sandbox::write(upgrade + "/Salvix Setup.app/Contents/Info.plist", Sandbox::infoPlist("3.3.0")));
        QVERIFY(Sandbox::write(upgrade + "/Salvix Setup.app/Contents/MacOS/Salvix Setup", "earlier program"));
        QVERIFY(Sandbox::write(earlierVideo, "earlier video"));
    }
    // The default archive carries videos only and has no setup bundle. A row that names a version
    // replaces it with a bundle.
    QList<ZipEntry> archive = {{ZipEntry::Dir, "Salvix.app/", {}},
                               {ZipEntry::Dir, "Salvix.app/Contents/", {}},
                               {ZipEntry::Dir, "Salvix.app/Contents/Resources/", {}},
                               {ZipEntry::File, "Salvix.app/Contents/Resources/video.mp4", "video"}};
    if (!archiveVersion.isNull())
        archive = setupBundle(archiveVersion);
    QVERIFY(QDir().mkpath(upgrade));
    const QString archivePath = getToUpgradeFilePath();
    QVERIFY(writeZip(archivePath, archive));
    // Forty '0' characters: well-formed hex that matches no archive here.
    QVERIFY(Sandbox::write(upgrade + "/Salvix Setup.dat",
                           goodDigest ? Sandbox::sha1Hex(archivePath) : QByteArray(40, '0')));

    QString toUpgradePath = archivePath;
    QByteArray program = "Salvix Setup";
    char* argv[] = {program.data(), nullptr};
    LogCapture::flush();
    // The return value is ignored, because case (b) always returns false and the outcome is read
    // from gConfig.
    decideUpgradeFlags(toUpgradePath, QFileInfo(sandbox.path() + "/Salvix Setup.app/Contents/MacOS/Salvix Setup"),
                       getMainToolPath(), 1, argv);
    const QStringList log = LogCapture::flush();

    QCOMPARE(gConfig.possible_patch_tool_to_upgrade, accepted);
    QCOMPARE(upgradeFolderEntries(), entries);
    QVERIFY(!QFileInfo::exists(earlierVideo));
    if (accepted)
        QCOMPARE(Sandbox::read(upgrade + "/Salvix Setup.app/Contents/MacOS/Salvix Setup"), QByteArray("new program"));
    // Only an archive whose digest matched was unpacked at all.
    QCOMPARE(LogCapture::matching(log, "[main] invalid upgrade file, its unpacked content is removed:").size(),
             goodDigest && !accepted ? 1 : 0);
    QVERIFY(!QFileInfo::exists(sandbox.userFolder() + "/UpgradeStaging"));
}

// A named pipe where the archive or its check file should be is never opened blocking:
// the decision ends at once and rejects the archive.
void TestUpgradeFlags::pipeInPlaceOfAFileIsRejected_data()
{
    QTest::addColumn<QString>("pipeAt"); // "archive", "link to archive" or "check file"

    QTest::newRow("archive is a named pipe") << "archive";
    QTest::newRow("archive is a link to a named pipe") << "link to archive";
    QTest::newRow("check file is a named pipe") << "check file";
}

void TestUpgradeFlags::pipeInPlaceOfAFileIsRejected()
{
    QFETCH(QString, pipeAt);

    Sandbox sandbox;
    gConfig = GlobalConfig();
    QCoreApplication::setApplicationVersion("3.2.0");
    QVERIFY(Sandbox::write(sandbox.applications() + "/Salvix.app/Contents/Info.plist", Sandbox::infoPlist("3.1.0")));
    QVERIFY(QDir().mkpath(getUpgradeFolder()));
    const QString archivePath = getToUpgradeFilePath();
    const QString checkPath = getUpgradeFolder() + "/Salvix Setup.dat";
    // In the link row, the FIFO lies in the sandbox root and a symbolic link takes the archive's
    // name.
    const QString pipe = pipeAt == "link to archive" ? sandbox.path() + "/pipe"
                         : pipeAt == "check file"    ? checkPath
                                                     : archivePath;
    // Creating the FIFO must succeed, or the row would test nothing.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    if (pipeAt == "link to archive")
        QVERIFY(QFile::link(pipe, archivePath));
    // When the check file is the pipe, the archive is a real zip. Otherwise the check file holds a
    // wrong digest, so these rows are only about not blocking.
    if (pipeAt == "check file")
        QVERIFY(writeZip(archivePath, setupBundle("3.3.0")));
    else
        QVERIFY(Sandbox::write(checkPath, QByteArray(40, '0')));

    QString toUpgradePath = archivePath;
    // Up to 20 s, and the pipe is passed so that decideWithin can release a blocked open
    // afterwards.
    QVERIFY2(decideWithin(20000, toUpgradePath, {pipe}), "the decision waited at a named pipe");
    QVERIFY(toUpgradePath.isEmpty());
    QCOMPARE(gConfig.possible_patch_tool_to_upgrade, false);
    // exists() follows links, so the isSymLink() check is what proves that a link at the archive's
    // name was removed too.
    QVERIFY(!QFileInfo(archivePath).exists() && !QFileInfo(archivePath).isSymLink());
}

// Start-up computes the digest before anything is unpacked: an archive that fails it
// writes nothing, however much it would inflate to.
void TestUpgradeFlags::archiveWithAWrongDigestIsNeverWritten_data()
{
    QTest::addColumn<int>("inflatedMiB");
    QTest::addColumn<bool>("goodDigest");

    // A 256 MiB inflation: anything near that in bytesWritten would show unpacking had begun.
    QTest::newRow("wrong digest, 256 MiB inflated") << 256 << false;
    // The measure sees what an unpacking writes.
    QTest::newRow("matching digest, 16 MiB inflated") << 16 << true;
}

void TestUpgradeFlags::archiveWithAWrongDigestIsNeverWritten()
{
    QFETCH(int, inflatedMiB);
    QFETCH(bool, goodDigest);

    Sandbox sandbox;
    placeInstalledSalvix(sandbox);
    // For example, 256 MiB gives 268435456 bytes, which still fits the quint32 size field set
    // below.
    const qint64 inflated = qint64(inflatedMiB) * 1024 * 1024;
    // Room for it all, so that the free-space check does not refuse it first.
    if (QStorageInfo(sandbox.path()).bytesAvailable() < 2 * inflated)
        QSKIP("too little free space for the inflated archive");
    // A prebuilt deflated stream of zeros, so its CRC and inflated size are set by hand to match
    // the bytes it will inflate to.
    ZipEntry filler(ZipEntry::File, "Salvix Setup.app/Contents/Resources/filler", {});
    filler.deflated = true;
    filler.payload = deflatedZeros(inflated);
    filler.crc = crcOfZeros(inflated);
    filler.size = quint32(inflated);
    QList<ZipEntry> entries = setupBundle("3.3.0");
    entries.append(filler);
    const QString archivePath = getToUpgradeFilePath();
    QVERIFY(writeZip(archivePath, entries));
    // The zip stays under 1% of its inflated size. For 256 MiB that is under about 2.7 MB, which
    // shows the compression is real.
    QVERIFY(QFileInfo(archivePath).size() < inflated / 100);
    QVERIFY(Sandbox::write(getUpgradeFolder() + "/Salvix Setup.dat",
                           goodDigest ? Sandbox::sha1Hex(archivePath) : QByteArray(40, '0')));

    QString toUpgradePath = archivePath;
    // Measured around the decision alone, so writes made while building the archive do not count.
    const qint64 before = bytesWritten();
    decide(sandbox, toUpgradePath);
    const qint64 written = bytesWritten() - before;

    QCOMPARE(gConfig.possible_patch_tool_to_upgrade, goodDigest);
    if (goodDigest) {
        // The matching control row must show at least the full inflated size written, 16777216
        // bytes, which shows the measure sees unpacking.
        QVERIFY2(written >= inflated, qPrintable(QString::number(written)));
    } else {
        // Under 1 MiB for an archive that would inflate to 256 MiB, and only the check file
        // remains.
        QVERIFY2(written < 1024 * 1024, qPrintable(QString::number(written)));
        QCOMPARE(upgradeFolderEntries(), QStringList{"Salvix Setup.dat"});
    }
    QVERIFY(!QFileInfo::exists(sandbox.userFolder() + "/UpgradeStaging"));
}

// A second writer renames something over the archive's name at one step of start-up,
// the next step each time. Once start-up has opened the archive, the outcome is the one
// for the archive it opened; and whatever it judged, nothing of the archive that fails
// the digest ever reaches the upgrade folder.
void TestUpgradeFlags::renameOverTheArchiveAtEachStep_data()
{
    QTest::addColumn<QString>("first"); // at the archive's name when start-up begins: "real" or "other"
    QTest::addColumn<QString>("renamed"); // renamed over it: "real", "other" or "fifo"
    // The check file holds either the real archive's digest or forty zeros, never the other
    // archive's digest, so the other archive can never pass.
    QTest::addColumn<bool>("checkOfReal"); // the check file holds the real archive's digest, else none's

    QTest::newRow("real archive, another renamed over it") << "real"
                                                           << "other" << true;
    QTest::newRow("another archive, the real one renamed over it") << "other"
                                                                   << "real" << true;
    QTest::newRow("real archive rejected, another renamed over it") << "real"
                                                                    << "other" << false;
    QTest::newRow("real archive, a named pipe renamed over it") << "real"
                                                                << "fifo" << true;
}

void TestUpgradeFlags::renameOverTheArchiveAtEachStep()
{
    QFETCH(QString, first);
    QFETCH(QString, renamed);
    QFETCH(bool, checkOfReal);

    // Both archives have the same version and differ only in the program bytes, so their digests
    // differ and the unpacked program shows which one was used.
    const QByteArray real = zipBytes(setupBundle("3.3.0", "REAL SETUP"));
    const QByteArray other = zipBytes(setupBundle("3.3.0", "OTHER SETUP"));
    // Bounded: start-up makes a few dozen events in the folder, and inotify merges
    // repeated ones that were not read yet, so a step may come a little late or never.
    int step = 1;
    // step is the number of folder events after which the writer renames. The loop ends after
    // three steps in a row with no rename, meaning start-up ran out of events, or after 300 steps.
    for (int stepsWithoutRename = 0; stepsWithoutRename < 3 && step <= 300; ++step) {
        // Each step gets a fresh sandbox and installed program, so steps do not see each other's
        // files.
        Sandbox sandbox;
        placeInstalledSalvix(sandbox);
        const QString archivePath = getToUpgradeFilePath();
        const QString prepared = sandbox.path() + "/prepared";
        QVERIFY(Sandbox::write(archivePath, first == "real" ? real : other));
        // In the fifo row, a named pipe is what gets renamed over the archive.
        if (renamed == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(prepared).constData(), 0600), 0);
        else
            QVERIFY(Sandbox::write(prepared, renamed == "real" ? real : other));
        // A lower-case hex digest of the real archive's bytes.
        const QByteArray digest = QCryptographicHash::hash(real, QCryptographicHash::Sha1).toHex();
        QVERIFY(Sandbox::write(getUpgradeFolder() + "/Salvix Setup.dat", checkOfReal ? digest : QByteArray(40, '0')));

        QString toUpgradePath = archivePath;
        bool finished = false;
        bool renamedThisStep = false;
        bool openedBefore = false;
        {
            // Scoped so that the destructor stops and joins the writer before the outcome is
            // checked and the sandbox is torn down.
            const RenameOnEvent writer(getUpgradeFolder(), prepared, archivePath, step);
            // The archive path is passed so that a FIFO renamed over it cannot hold the decision
            // past the limit.
            finished = decideWithin(20000, toUpgradePath, {archivePath});
            renamedThisStep = writer.renamed();
            openedBefore = writer.openedBefore();
        }
        stepsWithoutRename = renamedThisStep ? 0 : stepsWithoutRename + 1;
        const QString at = QString("step %1").arg(step);
        QVERIFY2(finished, qPrintable(at + ": the decision waited at a named pipe"));
        const QByteArray program = Sandbox::read(getUpgradeFolder() + kProgramInUpgrade);
        // In every row and at every step, the other archive's program never reaches the upgrade
        // folder.
        QVERIFY2(program != "OTHER SETUP", qPrintable(at));
        // An accepted outcome must have unpacked the real program, whichever file held the name at
        // the end.
        if (gConfig.possible_patch_tool_to_upgrade)
            QVERIFY2(program == "REAL SETUP", qPrintable(at));
        // With no rename, or with the archive already opened before the rename, the outcome must
        // match the file that was there first. It is accepted only if the real archive came first
        // and the check file holds its digest.
        if (!renamedThisStep || openedBefore) {
            QVERIFY2(gConfig.possible_patch_tool_to_upgrade == (first == "real" && checkOfReal), qPrintable(at));
        }
        QVERIFY(!QFileInfo::exists(sandbox.userFolder() + "/UpgradeStaging"));
    }
    // Below 300 means the loop ended because events ran out, not because it hit the cap, so every
    // step of start-up was reached.
    QVERIFY2(step < 300, "the second writer never ran out of events");
}

// A download in a folder that is not this user's own, or that others may write to, is
// taken for none: kept, not unpacked, with a warning. A link at the archive's name is no
// download: it goes, and what it led to stays.
void TestUpgradeFlags::downloadOfAnotherOrSharedCountsAsNone_data()
{
    QTest::addColumn<QString>("changed"); // "folder", "archive" or "check file"
    QTest::addColumn<QString>("how"); // "group-writable", "world-writable", "another user" or "link"

    QTest::newRow("upgrade folder writable by its group") << "folder"
                                                          << "group-writable";
    QTest::newRow("upgrade folder writable by others") << "folder"
                                                       << "world-writable";
    QTest::newRow("archive writable by others") << "archive"
                                                << "world-writable";
    QTest::newRow("check file writable by its group") << "check file"
                                                      << "group-writable";
    QTest::newRow("upgrade folder of another user") << "folder"
                                                    << "another user";
    QTest::newRow("archive of another user") << "archive"
                                             << "another user";
    QTest::newRow("check file of another user") << "check file"
                                                << "another user";
    QTest::newRow("upgrade folder is a link") << "folder"
                                              << "link";
    QTest::newRow("archive is a link to a valid archive") << "archive"
                                                          << "link";
}

void TestUpgradeFlags::downloadOfAnotherOrSharedCountsAsNone()
{
    QFETCH(QString, changed);
    QFETCH(QString, how);
    // Changing a file's owner needs root, so these rows are skipped otherwise.
    if (how == "another user" && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");

    Sandbox sandbox;
    placeInstalledSalvix(sandbox);
    const QString upgrade = getUpgradeFolder();
    const QString archivePath = getToUpgradeFilePath();
    const QString checkPath = upgrade + "/Salvix Setup.dat";
    // A complete, valid download is built outside the upgrade folder first, so that each row
    // changes just one thing about it.
    const QString elsewhere = sandbox.path() + "/elsewhere";
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(writeZip(elsewhere + "/Salvix Setup.zip", setupBundle("3.3.0")));
    QVERIFY(Sandbox::write(elsewhere + "/Salvix Setup.dat", Sandbox::sha1Hex(elsewhere + "/Salvix Setup.zip")));
    // placeInstalledSalvix left the upgrade folder empty. It is removed so that a link or the
    // prepared folder can take its name.
    QVERIFY(QDir().rmdir(upgrade));
    const QString target = changed == "folder" ? upgrade : changed == "archive" ? archivePath : checkPath;
    if (how == "link") {
        // The folder, or the archive, lies elsewhere and a link leads there.
        if (changed == "folder") {
            QVERIFY(QFile::link(elsewhere, upgrade));
        } else {
            QVERIFY(QDir().mkpath(upgrade));
            // The check file is a real copy with the matching digest, so only the link stands in
            // the way of acceptance.
            QVERIFY(QFile::link(elsewhere + "/Salvix Setup.zip", archivePath));
            QVERIFY(QFile::copy(elsewhere + "/Salvix Setup.dat", checkPath));
        }
    } else {
        // The prepared folder becomes the upgrade folder, and then only the target's owner or mode
        // is changed.
        QVERIFY(QDir().rename(elsewhere, upgrade));
        if (how == "another user")
            QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
        else
            QCOMPARE(::chmod(QFile::encodeName(target).constData(),
                             changed == "folder" ? (how == "group-writable" ? 0775 : 0777) : 0666),
                     0);
    }
    // Only a link at the archive's name counts as a rejected download. Every other row is taken
    // for no download at all.
    const bool rejected = how == "link" && changed == "archive";

    QString toUpgradePath = archivePath;
    LogCapture::flush();
    decide(sandbox, toUpgradePath);
    const QStringList log = LogCapture::flush();

    QCOMPARE(gConfig.possible_patch_tool_to_upgrade, false);
    QVERIFY(toUpgradePath.isEmpty());
    QVERIFY(!QFileInfo::exists(upgrade + "/Salvix Setup.app"));
    // The archive, or the link at its name, stays unless the download was rejected.
    QCOMPARE(QFileInfo(archivePath).isSymLink() || QFileInfo::exists(archivePath), !rejected);
    if (rejected) {
        // Removing the link leaves the file it led to in place.
        QVERIFY(QFileInfo::exists(elsewhere + "/Salvix Setup.zip"));
        QCOMPARE(log.filter("invalid upgrade file, and remove it").size(), 1);
    } else {
        // Exactly one WARN line naming the changed path, whether that is the folder, the archive
        // or the check file.
        const QStringList warned =
            log.filter(QRegularExpression("^WARN .*\\[main\\] upgrade file not used, not this user's own or "
                                          "writable by others: \""
                                          + QRegularExpression::escape(target) + "\" $"));
        QVERIFY2(warned.size() == 1, qPrintable(log.join('\n')));
        // No "if (!toUpgradePath.isEmpty()" row is logged, so the decision never entered the
        // archive branch.
        QCOMPARE(log.filter("[main] if (!toUpgradePath.isEmpty()").size(), 0);
    }
}

// What the archive says reaches the log only within bounds: a version is dotted digits of
// at most 64 bytes, else none, and no line carries kilobytes of an archive's text.
void TestUpgradeFlags::archiveTextInTheLogIsBounded_data()
{
    QTest::addColumn<QString>("version");

    // One hundred digits passes the dotted-digits form but is over the 64-byte limit.
    QTest::newRow("100 digits") << QString(100, '3');
    // A 4 MiB version inside Info.plist; any line echoing it would break the 4096-character bound
    // below.
    QTest::newRow("4 MiB of digits") << QString(4 * 1024 * 1024, '3');
    QTest::newRow("letters") << "3.3.0-beta";
}

void TestUpgradeFlags::archiveTextInTheLogIsBounded()
{
    QFETCH(QString, version);

    Sandbox sandbox;
    placeInstalledSalvix(sandbox);
    const QString archivePath = getToUpgradeFilePath();
    // Every row's digest matches, so only the version text decides the outcome.
    QVERIFY(writeZip(archivePath, setupBundle(version)));
    QVERIFY(Sandbox::write(getUpgradeFolder() + "/Salvix Setup.dat", Sandbox::sha1Hex(archivePath)));

    QString toUpgradePath = archivePath;
    LogCapture::flush();
    decide(sandbox, toUpgradePath);
    const QStringList log = LogCapture::flush();

    QCOMPARE(gConfig.possible_patch_tool_to_upgrade, false);
    // Each row's version is logged as the empty string, exactly once.
    QCOMPARE(log.filter("check file versions, upgradeFileVersion: \"\" patchToolVersion:").size(), 1);
    // A failing line is shown only by its first 200 characters, to keep the test's own output
    // small.
    for (const QString& line : log)
        QVERIFY2(line.size() < 4096, qPrintable(line.left(200)));
}

// Without its private folder start-up unpacks nothing: it says so, and says nothing of
// unpacked content.
void TestUpgradeFlags::privateFolderThatCannotBeMadeIsReported()
{
    Sandbox sandbox;
    placeInstalledSalvix(sandbox);
    const QString archivePath = getToUpgradeFilePath();
    QVERIFY(writeZip(archivePath, setupBundle("3.3.0")));
    QVERIFY(Sandbox::write(getUpgradeFolder() + "/Salvix Setup.dat", Sandbox::sha1Hex(archivePath)));
    // The private folder the decision tries to make for unpacking.
    const QString staging = sandbox.userFolder() + "/UpgradeStaging";
    const QByteArray userFolder = QFile::encodeName(sandbox.userFolder());
    // A mount point cannot be removed, even by root; an ordinary user cannot make a folder
    // in a read-only one.
    const bool root = ::geteuid() == 0;
    if (root) {
        // A private mount namespace keeps the tmpfs mount out of the rest of the system. If the
        // namespace cannot be made, the test is skipped.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("no private mount namespace");
        QVERIFY(QDir().mkpath(staging));
        // A 1 MiB tmpfs mounted over the staging folder path.
        QCOMPARE(::mount("tmpfs", QFile::encodeName(staging).constData(), "tmpfs", 0, "size=1m"), 0);
    } else {
        // Read-only for its owner, so no folder can be made inside it.
        QCOMPARE(::chmod(userFolder.constData(), 0555), 0);
    }

    QString toUpgradePath = archivePath;
    LogCapture::flush();
    decide(sandbox, toUpgradePath);
    const QStringList log = LogCapture::flush();
    // Undone before any assertion, so a failing check below cannot leave the mount or the
    // read-only folder behind.
    if (root)
        QCOMPARE(::umount2(QFile::encodeName(staging).constData(), MNT_DETACH), 0);
    else
        QCOMPARE(::chmod(userFolder.constData(), 0755), 0);

    // No private folder means no acceptance, even though the digest matches.
    QCOMPARE(gConfig.possible_patch_tool_to_upgrade, false);
    QCOMPARE(
        log.filter(QRegularExpression("^ERROR .*\\[main\\] cannot make a private folder to unpack the upgrade file "
                                      "in: \""
                                      + QRegularExpression::escape(staging) + "\" $"))
            .size(),
        1);
    QCOMPARE(log.filter("its unpacked content is removed").size(), 0);
    // The archive is still rejected once, through the ordinary rejection line.
    QCOMPARE(log.filter("invalid upgrade file, and remove it").size(), 1);
}

// A QCoreApplication with no GUI, which setApplicationVersion needs.
QTEST_GUILESS_MAIN(TestUpgradeFlags)
#include "tst_UpgradeFlags.moc"
