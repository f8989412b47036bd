// The tests' sandboxes: removed whole whatever a test left in them, and made nowhere but
// in a temporary folder that exists.

#include "SandboxFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray bytes(const QString& path)
{
    return QFile::encodeName(path);
}

// O_EXCL makes this fail if the name already exists. It is true only when open, the full five-byte
// write and close all succeed.
bool makeFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    return fd >= 0 && ::write(fd, "frame", 5) == 5 && ::close(fd) == 0;
}

bool makeFolder(const QByteArray& path)
{
    return ::mkdir(path.constData(), 0755) == 0;
}

// lstat counts a link as existing even when its target is gone, and never looks through it.
bool exists(const QString& path)
{
    struct stat status;
    return ::lstat(bytes(path).constData(), &status) == 0;
}

} // namespace

class TestSandboxFolder : public QObject
{
    Q_OBJECT

private slots:
    void removesWhatTestsLeave_data();
    void removesWhatTestsLeave();
    void noTemporaryFolder_data();
    void noTemporaryFolder();
};

void TestSandboxFolder::removesWhatTestsLeave_data()
{
    QTest::addColumn<QString>("leftover");

    QTest::newRow("name that is not UTF-8") << "raw name";
    QTest::newRow("read-only folder") << "read-only";
    QTest::newRow("folder its owner cannot enter") << "closed";
    QTest::newRow("deep read-only tree") << "deep";
    QTest::newRow("link to a folder outside") << "link";
}

// What tests leave, made with the system calls themselves; only the link's target, which
// lies outside, stays.
void TestSandboxFolder::removesWhatTestsLeave()
{
    QFETCH(QString, leftover);
    // This second sandbox stands outside the one under test. The link case points into it, and
    // keep.txt must survive the inner removal.
    SandboxFolder outside;
    QVERIFY(makeFile(bytes(outside.filePath("keep.txt"))));
    QString removed;
    {
        // The inner scope ends here, so the sandbox's destructor runs before the checks below.
        SandboxFolder sandbox;
        QVERIFY(sandbox.isValid());
        removed = sandbox.path();
        const QByteArray tree = bytes(sandbox.filePath("tree"));
        QVERIFY(makeFolder(tree));
        if (leftover == "raw name") {
            // The name's bytes go straight to the system call, with no QString conversion on the
            // way.
            QVERIFY(makeFile(tree + "/\377\376-raw.mp4"));
        } else if (leftover == "read-only" || leftover == "closed") {
            QVERIFY(makeFile(tree + "/frame.png"));
            // Mode 0600 drops search permission, so the owner cannot enter the folder; 0555 drops
            // write, so its entries cannot be unlinked.
            QCOMPARE(::chmod(tree.constData(), leftover == "closed" ? 0600 : 0555), 0);
        } else if (leftover == "deep") {
            QByteArray folder = tree;
            for (int depth = 0; depth < 20; ++depth) {
                folder += "/level";
                QVERIFY(makeFolder(folder));
                QVERIFY(makeFile(folder + "/frame.png"));
            }
            // The walk goes from the deepest level up, cutting one "/level" off each time, and
            // stops at tree. Tree itself stays writable, while all 20 levels below it become 0500.
            for (QByteArray up = folder; up != tree; up.truncate(up.lastIndexOf('/')))
                QCOMPARE(::chmod(up.constData(), 0500), 0);
        } else {
            // The link's target is the outside sandbox, so a removal that followed links would
            // delete keep.txt.
            QCOMPARE(::symlink(bytes(outside.path()).constData(), (tree + "/outside").constData()), 0);
        }
    }
    QVERIFY2(!exists(removed), qPrintable(removed));
    QVERIFY(exists(outside.filePath("keep.txt")));
}

void TestSandboxFolder::noTemporaryFolder_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("tmpdir");

    // SANDBOX_TEST_PROGRAMS separates programs with '|'. Each program gets two rows: TMPDIR naming
    // a missing path, and TMPDIR naming a regular file.
    for (const QString& program : QStringLiteral(SANDBOX_TEST_PROGRAMS).split(QLatin1Char('|'))) {
        for (const char* tmpdir : {"missing", "file"})
            QTest::addRow("%s, TMPDIR %s", qPrintable(QFileInfo(program).fileName()), tmpdir) << program << tmpdir;
    }
}

// A test program whose TMPDIR does not exist or names a file ends at once, saying so, and
// makes nothing: neither where it stands nor in its home folder.
void TestSandboxFolder::noTemporaryFolder()
{
    QFETCH(QString, program);
    QFETCH(QString, tmpdir);
    SandboxFolder scratch;
    const QString file = scratch.filePath("file");
    QVERIFY(makeFile(bytes(file)));
    const QString tmpdirPath = scratch.filePath(tmpdir);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmpdirPath);
    env.insert("HOME", scratch.path());
    // The offscreen platform lets a program start its platform plugin without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(scratch.path());
    child.start(program, {});
    QVERIFY(child.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());

    // A qFatal ends the child abnormally or with a nonzero code; a clean exit with code 0 fails
    // this check.
    QVERIFY2(child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0, qPrintable(errors));
    QVERIFY2(errors.contains("TMPDIR \"" + tmpdirPath + "\""), qPrintable(errors));
    // Only "file" may remain, hidden entries included, so the child made nothing in its working
    // folder or HOME.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList("file"));
}

QTEST_GUILESS_MAIN(TestSandboxFolder)
#include "tst_SandboxFolder.moc"
