// Replacing a file by a copy of another with a backup: which targets are refused, and
// that a failed copy leaves the target as it was. Hostile launch paths and planted
// links and FIFOs are left alone.

#include "Locations.h"
#include "LogCapture.h"
#include "Sandbox.h"
#include "UpgradeFileCopy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The prefix of the warning logged for a refused target; the test expects it to be followed by the
// quoted target path.
const QString kRefused = QStringLiteral("autoUpgradeSoftware left alone, not an earlier Salvix Setup:");
// 0755
const QFileDevice::Permissions kProgramPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
    | QFileDevice::WriteUser | QFileDevice::ExeUser | QFileDevice::ReadGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::ExeOther;

} // namespace

// Each row of replacesTarget puts one target shape against one source shape; the other tests cover
// read-only folders and an empty target.
class TestUpgradeFileCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogCapture::install(); }
    void replacesTarget_data();
    void replacesTarget();
    void emptyTargetOnlyLogsStartAndEnd();
    void replacesInTheUsersReadOnlyFolders();
};

void TestUpgradeFileCopy::replacesTarget_data()
{
    // target: "earlier" (a Salvix Setup in a bundle), "source in capitals", "main tool",
    // "missing", or one of the hostile launch paths below
    QTest::addColumn<QString>("target");
    // If true, a file already sits at the backup name (source + "_bak") before the call.
    QTest::addColumn<bool>("staleBackup");
    QTest::addColumn<QString>("source"); // "file", "missing" or "fifo"
    // The expected content at the checked path after the call; an empty QByteArray is what reading
    // a missing file or a FIFO gives.
    QTest::addColumn<QByteArray>("targetAfter");
    QTest::addColumn<QString>("logText");

    const QString refused = kRefused;
    // The only row that succeeds: the earlier program's "old" content becomes "new".
    QTest::newRow("replaced") << "earlier" << false << "file" << QByteArray("new") << "copy to patch tool succefully!";
    // An existing backup name makes the call give up: the stale backup is not overwritten, and the
    // target keeps "old".
    QTest::newRow("backup name taken: untouched")
        << "earlier" << true << "file" << QByteArray("old") << "autoUpgradeSoftware copy to patch tool error:";
    QTest::newRow("copy fails: restored")
        << "earlier" << false << "missing" << QByteArray("old") << "autoUpgradeSoftware copy to patch tool error:";
    QTest::newRow("source is a FIFO") << "earlier" << false << "fifo" << QByteArray("old")
                                      << "autoUpgradeSoftware copy to patch tool error:";
    // The target names the source with its letters in capitals; it is refused, and the source
    // still reads "new".
    QTest::newRow("target is the source") << "source in capitals" << false << "file" << QByteArray("new") << refused;
    QTest::newRow("target is the main tool") << "main tool" << false << "file" << QByteArray("main") << refused;
    QTest::newRow("target missing") << "missing" << false << "file" << QByteArray() << refused;
    QTest::newRow("relative path") << "relative" << false << "file" << QByteArray("old") << refused;
    QTest::newRow("a user's document") << "document" << false << "file" << QByteArray("doc") << refused;
    QTest::newRow("another program of a bundle") << "helper" << false << "file" << QByteArray("helper") << refused;
    QTest::newRow("main tool with a doubled slash")
        << "main tool //" << false << "file" << QByteArray("main") << refused;
    QTest::newRow("hard link to the main tool") << "hard link" << false << "file" << QByteArray("main") << refused;
    QTest::newRow("link to a document") << "link" << false << "file" << QByteArray("doc") << refused;
    QTest::newRow("FIFO") << "fifo" << false << "file" << QByteArray() << refused;
}

void TestUpgradeFileCopy::replacesTarget()
{
    QFETCH(QString, target);
    QFETCH(bool, staleBackup);
    QFETCH(QString, source);
    QFETCH(QByteArray, targetAfter);
    QFETCH(QString, logText);
    Sandbox sandbox;

    QString sourcePath = sandbox.path() + "/upgrade/New Setup";
    QVERIFY(QDir().mkpath(sandbox.path() + "/upgrade"));
    if (source == "file")
        QVERIFY(Sandbox::write(sourcePath, "new"));
    else if (source == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(sourcePath).constData(), 0600), 0);
    const QString backup = sourcePath + "_bak";
    if (staleBackup)
        QVERIFY(Sandbox::write(backup, "stale"));
    // The main tool and the document are each written with known content, so every row can show
    // they were not touched.
    QVERIFY(Sandbox::write(getMainToolPath(), "main"));
    const QString document = sandbox.path() + "/Documents/report.txt";
    QVERIFY(Sandbox::write(document, "doc"));

    // An earlier bundle's program: the only target shape that any row accepts.
    const QString bundleProgram = "Earlier.app/Contents/MacOS/Salvix Setup";
    QString targetPath = sandbox.path() + "/" + bundleProgram;
    QVERIFY(QDir().mkpath(QFileInfo(targetPath).path()));
    // The relative row also gets the real file, so its refusal shows as content that stays "old",
    // not as a missing target.
    if (target == "earlier" || target == "relative")
        QVERIFY(Sandbox::write(targetPath, "old"));
    if (target == "source in capitals")
        targetPath = sandbox.path() + "/upgrade/NEW SETUP";
    else if (target == "main tool")
        targetPath = getMainToolPath().toUpper();
    else if (target == "main tool //")
        targetPath = QFileInfo(getMainToolPath()).path() + "//" + QFileInfo(getMainToolPath()).fileName();
    else if (target == "relative")
        targetPath = bundleProgram;
    else if (target == "document")
        targetPath = document;
    else if (target == "helper")
        QVERIFY(Sandbox::write(targetPath = QFileInfo(targetPath).path() + "/Salvix Helper", "helper"));
    else if (target == "hard link")
        QCOMPARE(link(QFile::encodeName(getMainToolPath()).constData(), QFile::encodeName(targetPath).constData()), 0);
    else if (target == "link")
        QVERIFY(QFile::link(document, targetPath));
    else if (target == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(targetPath).constData(), 0600), 0);
    // The path read afterwards: where targetPath is only another spelling of a file (capitals or
    // relative), the real file is checked instead.
    const QString checked = target == "main tool"            ? getMainToolPath()
                            : target == "source in capitals" ? sourcePath
                            : target == "relative"           ? sandbox.path() + "/" + bundleProgram
                                                             : targetPath;

    // A reader that opens a FIFO would wait for a writer for good: one comes after a
    // while, so that such a fault ends and shows.
    std::atomic<bool> done{false};
    // Waits up to 100 × 50 ms = 5 s unless the call has returned, then opens each path for writing
    // without blocking, which releases a reader stuck on a FIFO; if no reader is waiting the open
    // fails, and that failure is ignored.
    std::thread writer([&] {
        for (int i = 0; i < 100 && !done; ++i)
            QThread::msleep(50);
        for (const QString& fifo : {sourcePath, checked}) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    LogCapture::flush();
    const QString sourceBefore = sourcePath;
    const QString cwd = QDir::currentPath();
    // With the working folder at the sandbox, the relative target would resolve to the real
    // earlier program, so its refusal cannot come from a missing file.
    QDir::setCurrent(sandbox.path());
    QElapsedTimer timer;
    timer.start();
    copyToUpgradeFileToPatchTool(targetPath, sourcePath);
    // 5 seconds or more means the call returned only once the writer released it, that is, it
    // opened a FIFO and waited.
    const bool waitedForWriter = timer.elapsed() >= 5000;
    QDir::setCurrent(cwd);
    done = true;
    writer.join();
    // The call must leave the caller's source string unchanged.
    QCOMPARE(sourcePath, sourceBefore);

    QVERIFY(!waitedForWriter);
    if (target == "fifo") {
        // A FIFO target stays a FIFO: it still exists, is not a regular file, and has not been
        // turned into a link.
        QVERIFY(QFileInfo(checked).isFile() == false && QFileInfo::exists(checked));
        QVERIFY(!QFileInfo(checked).isSymLink());
    } else {
        QCOMPARE(Sandbox::read(checked), targetAfter);
    }
    // Only the "link" row has a symbolic link at the checked path, and it must still be one.
    QCOMPARE(QFileInfo(checked).isSymLink(), target == "link");
    QCOMPARE(Sandbox::read(getMainToolPath()), QByteArray("main"));
    QCOMPARE(Sandbox::read(document), QByteArray("doc"));
    // The backup never outlives the call, and a stale one is left alone; nothing else is
    // left beside the target.
    QCOMPARE(QFile::exists(backup), staleBackup);
    if (staleBackup)
        QCOMPARE(Sandbox::read(backup), QByteArray("stale"));
    const QStringList beside = QDir(QFileInfo(checked).path())
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // No entry left beside the target may contain the ".Salvix Setup." fragment; on failure the
    // folder listing is printed.
    QVERIFY2(beside.filter(".Salvix Setup.").isEmpty(), qPrintable(beside.join(',')));

    const QStringList log = LogCapture::flush();
    // The start and end lines appear exactly once each, whatever the outcome.
    QCOMPARE(log.filter("autoUpgradeSoftware try to copy patch tool end").size(), 1);
    QCOMPARE(log.filter("autoUpgradeSoftware try to copy patch tool to").size(), 1);
    // A refusal logs one WARN line with the prefix and the quoted target, and no "copy to patch
    // tool" line at all.
    if (logText == kRefused) {
        QCOMPARE(
            log.filter(QRegularExpression("^WARN .*" + QRegularExpression::escape(logText + " \"" + targetPath + "\"")))
                .size(),
            1);
        QVERIFY(log.filter("autoUpgradeSoftware copy to patch tool").isEmpty());
    } else if (logText.endsWith("error:")) {
        // The error names the reason and the target that stayed as it was.
        QCOMPARE(log.filter(QRegularExpression("^ERROR .*" + QRegularExpression::escape(logText) + " \".+\" \""
                                               + QRegularExpression::escape(targetPath) + "\" $"))
                     .size(),
                 1);
        // An error row must not also report success.
        QVERIFY(log.filter("succefully").isEmpty());
    } else {
        QCOMPARE(log.filter(logText).size(), 1);
        // The new program has the mode of a program, whatever the source's.
        QCOMPARE(QFileInfo(checked).permissions(), kProgramPermissions);
    }
}

// As an ordinary user, whose folders may be read-only: the replacement and its backup are
// made in them all the same, and each folder gets its mode back.
void TestUpgradeFileCopy::replacesInTheUsersReadOnlyFolders()
{
    Sandbox sandbox;
    QString source = sandbox.path() + "/Upgrade/Salvix Setup.app/Contents/MacOS/Salvix Setup";
    QString target = sandbox.path() + "/Earlier.app/Contents/MacOS/Salvix Setup";
    QVERIFY(Sandbox::write(source, "new"));
    QVERIFY(Sandbox::write(target, "old"));
    const QStringList folders{QFileInfo(source).path(), QFileInfo(target).path()};
    // Both files and both folders get mode 0555, so none of them is writable, even by the owner.
    for (const QString& path : {source, target, folders.at(0), folders.at(1)})
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0555), 0);
    LogCapture::flush();

    copyToUpgradeFileToPatchTool(target, source);
    const QStringList log = LogCapture::flush();
    QList<mode_t> folderModes;
    // Each folder's mode is read before being set back to 0755; the 07777 mask keeps the
    // permission bits plus setuid, setgid and sticky, and drops the file type.
    for (const QString& folder : folders) {
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        folderModes << (status.st_mode & 07777);
        // The sandbox can go.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }

    QCOMPARE(Sandbox::read(target), QByteArray("new"));
    QCOMPARE(QFileInfo(target).permissions(), kProgramPermissions);
    // The replacement went through, and each folder has its read-only mode 0555 back.
    QCOMPARE(folderModes, (QList<mode_t>{0555, 0555}));
    QVERIFY(!QFileInfo::exists(source + "_bak"));
    QCOMPARE(log.filter("autoUpgradeSoftware copy to patch tool succefully!").size(), 1);
}

void TestUpgradeFileCopy::emptyTargetOnlyLogsStartAndEnd()
{
    Sandbox sandbox;
    QString source = sandbox.path() + "/upgrade/New Setup";
    QVERIFY(Sandbox::write(source, "new"));
    QString target;
    LogCapture::flush();
    // An empty target does nothing beyond the start and end log lines.
    copyToUpgradeFileToPatchTool(target, source);

    const QStringList log = LogCapture::flush().filter("autoUpgradeSoftware");
    // Exactly two autoUpgradeSoftware lines are logged (start then end), no backup is made, and
    // the source is untouched.
    QCOMPARE(log.size(), 2);
    QVERIFY(log.at(0).contains("autoUpgradeSoftware try to copy patch tool "));
    QVERIFY(log.at(1).contains("autoUpgradeSoftware try to copy patch tool end"));
    QVERIFY(!QFile::exists(source + "_bak"));
    QCOMPARE(Sandbox::read(source), QByteArray("new"));
}

QTEST_GUILESS_MAIN(TestUpgradeFileCopy)
#include "tst_UpgradeFileCopy.moc"
