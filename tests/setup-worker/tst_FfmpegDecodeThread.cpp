// The per-theme decoder: the ffmpeg command it builds, one video decoded with the real
// ffmpeg, and the order of its signals.

#include "FfmpegDecodeThread.h"
#include "LogCapture.h"
#include "Sandbox.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QStringList>
#include <QTest>

// A Qt Test case: each private slot runs as one test, and initTestCase runs before all of them, so
// the two shared videos exist before any test reads them.
class TestFfmpegDecodeThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buildsCommand_data();
    void buildsCommand();
    void refusesIncompleteRecord_data();
    void refusesIncompleteRecord();
    void bundledFfmpegIsMadeExecutable();
    void decodesVideo_data();
    void decodesVideo();
    void runReportsEachVideoAndKeepsFailedSources();
    void destroyedBeforeStartEmitsNothing();
    void destroyedWhileRunningFinishesVideoInHand();

private:
    // A test video of the given length at 24 frames per second.
    static bool makeVideo(const QString& path, int seconds);
    // Builds a decode record at 24 fps asking for 72 frames, with the output pattern name +
    // "_%05d.png"; with name "Scan" the frames are Scan_00000.png, Scan_00001.png and so on.
    static VideoDecodeInfo record(const QString& videoPath, const QString& outputDir, const QString& name);
    // Counts only regular files matching *.png in the folder; a folder that does not exist gives
    // 0, which the failing decode rows rely on.
    static qsizetype frameCount(const QString& folder);

    // Holds the generated videos for the whole run; other tests copy them rather than decode them
    // directly, because a successful decode deletes its source.
    QTemporaryDir m_videos;
    QString m_fourSeconds;
    QString m_oneSecond;
};

// Produces the clip from ffmpeg's lavfi testsrc source, so the test needs only ffmpeg on the
// search path. QProcess::execute returns the exit code, or a negative value if ffmpeg cannot start
// or crashes, so any failure gives false.
bool TestFfmpegDecodeThread::makeVideo(const QString& path, int seconds)
{
    return QProcess::execute(QStringLiteral("ffmpeg"),
                             {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              QString("testsrc=duration=%1:size=32x24:rate=24").arg(seconds), "-c:v", "mpeg4",
                              "-pix_fmt", "yuv420p", path})
           == 0;
}

VideoDecodeInfo TestFfmpegDecodeThread::record(const QString& videoPath, const QString& outputDir, const QString& name)
{
    VideoDecodeInfo info;
    info.videoPath = videoPath;
    info.fps = 24;
    // 72 frames is 3 seconds at 24 fps, so the four-second video is cut at 72 frames, while the
    // one-second video runs out at 24.
    info.frameCount = 72;
    info.outputDir = outputDir;
    info.outputPattern = name + QStringLiteral("_%05d.png");
    return info;
}

qsizetype TestFfmpegDecodeThread::frameCount(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size();
}

void TestFfmpegDecodeThread::initTestCase()
{
    // Installed once. Every later test flushes the capture first, so its filters see only the
    // lines written by its own call.
    LogCapture::install();
    QVERIFY(m_videos.isValid());
    m_fourSeconds = m_videos.filePath(QStringLiteral("four.mp4"));
    m_oneSecond = m_videos.filePath(QStringLiteral("one.mp4"));
    // If ffmpeg cannot be run, these checks fail and no test that needs a real video runs.
    QVERIFY(makeVideo(m_fourSeconds, 4));
    QVERIFY(makeVideo(m_oneSecond, 1));
}

void TestFfmpegDecodeThread::buildsCommand_data()
{
    QTest::addColumn<QString>("outputDir");
    QTest::addColumn<QString>("outputPath");

    // Whatever the outputDir ends with, exactly one separator must come before the pattern, and a
    // backslash folder keeps its backslashes.
    QTest::newRow("no separator") << "/frames/Scan"
                                  << "/frames/Scan/Scan_%05d.png";
    QTest::newRow("trailing slash") << "/frames/Scan/"
                                    << "/frames/Scan/Scan_%05d.png";
    QTest::newRow("trailing backslash") << "C:\\frames\\Scan\\"
                                        << "C:\\frames\\Scan\\Scan_%05d.png";
}

void TestFfmpegDecodeThread::buildsCommand()
{
    QFETCH(QString, outputDir);
    QFETCH(QString, outputPath);
    Sandbox sandbox;
    LogCapture::flush();

    FfmpegDecodeThread decoder;
    // The list starts with a stale entry, so the comparison proves that buildFfmpegCommand
    // replaces the arguments instead of appending to them.
    QList<QString> arguments{QStringLiteral("left over")};
    const QString program = decoder.buildFfmpegCommand(record("/v/Scan/Scan.mp4", outputDir, "Scan"), arguments);

    // No Salvix installed in the sandbox: the search path's ffmpeg.
    QCOMPARE(program, QStringLiteral("ffmpeg"));
    // Argument order: the input, an fps filter from info.fps, a frame limit from info.frameCount,
    // numbering from 0, then outputDir joined to outputPattern.
    const QList<QString> expected{"-i", "/v/Scan/Scan.mp4", "-vf", "fps=24",  "-vframes",
                                  "72", "-start_number",    "0",   outputPath};
    QCOMPARE(arguments, expected);

    const QStringList log = LogCapture::flush();
    // The missing bundled binary is reported once, and the fallback message must name the expected
    // path under the sandbox's applications folder.
    QCOMPARE(log.filter("Bundled ffmpeg not found at").size(), 1);
    QVERIFY(log.filter("falling back to system PATH")
                .first()
                .contains(sandbox.applications() + "/Salvix.app/Contents/MacOS/ffmpeg"));
    QCOMPARE(log.filter("[FfmpegDecodeThread] Full command:").size(), 1);
    QVERIFY(log.filter("[FfmpegDecodeThread] Full command:").first().contains("-vframes"));
}

void TestFfmpegDecodeThread::refusesIncompleteRecord_data()
{
    QTest::addColumn<QString>("videoPath");
    QTest::addColumn<QString>("outputDir");
    QTest::addColumn<QString>("name");

    QTest::newRow("no video") << ""
                              << "/frames/Scan"
                              << "Scan";
    QTest::newRow("no output folder") << "/v/Scan.mp4"
                                      << ""
                                      << "Scan";
    QTest::newRow("no pattern") << "/v/Scan.mp4"
                                << "/frames/Scan"
                                << "";
}

void TestFfmpegDecodeThread::refusesIncompleteRecord()
{
    QFETCH(QString, videoPath);
    QFETCH(QString, outputDir);
    QFETCH(QString, name);
    Sandbox sandbox;
    LogCapture::flush();

    // record() always derives outputPattern from the name, so with an empty name it would still be
    // "_%05d.png"; the "no pattern" row clears the pattern explicitly.
    VideoDecodeInfo info = record(videoPath, outputDir, name);
    if (name.isEmpty())
        info.outputPattern.clear();
    FfmpegDecodeThread decoder;
    QList<QString> arguments{QStringLiteral("left over")};
    // For any empty field, both the program and the argument list come back empty, with the stale
    // entry removed, and exactly one log line is written.
    QVERIFY(decoder.buildFfmpegCommand(info, arguments).isEmpty());
    QVERIFY(arguments.isEmpty());
    QCOMPARE(LogCapture::flush().filter("FfmpegDecodeThread::buildFfmpegCommand cmd empty").size(), 1);
}

void TestFfmpegDecodeThread::bundledFfmpegIsMadeExecutable()
{
    Sandbox sandbox;
    const QString bundled = sandbox.applications() + QStringLiteral("/Salvix.app/Contents/MacOS/ffmpeg");
    // The planted file has owner read and write only, so the test shows that the bundled path is
    // chosen even when it is not executable and gets its mode changed.
    QVERIFY(Sandbox::write(bundled, "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(bundled, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    LogCapture::flush();

    FfmpegDecodeThread decoder;
    QList<QString> arguments;
    QCOMPARE(decoder.buildFfmpegCommand(record("/v/Scan/Scan.mp4", "/f", "Scan"), arguments), bundled);
    // The mask 0x7077 keeps the owner, group and other bits and drops the User bits (0x0700). The
    // expected value is rwx for the owner and r-x for group and other, that is mode 0755.
    QCOMPARE(QFileInfo(bundled).permissions() & 0x7077,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                 | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QCOMPARE(LogCapture::flush().filter("[FfmpegDecodeThread] ensuring ffmpeg is executable:").size(), 1);
}

void TestFfmpegDecodeThread::decodesVideo_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("logText");

    // Four seconds are clamped at the 72 requested frames, while the one-second clip yields only
    // its own 24 frames. An empty logText means that row checks no log line.
    QTest::newRow("four seconds: 72 frames") << "four" << true << 72 << "";
    QTest::newRow("one second: all 24 frames") << "one" << true << 24 << "";
    QTest::newRow("missing video") << "missing" << false << 0 << "";
    QTest::newRow("not a video") << "broken" << false << 0 << "FFmpeg process failed, exitCode:";
}

void TestFfmpegDecodeThread::decodesVideo()
{
    QFETCH(QString, source);
    QFETCH(bool, ok);
    QFETCH(int, frames);
    QFETCH(QString, logText);
    Sandbox sandbox;

    // This path is never created, so the "missing" row keeps it; the "broken" row writes a text
    // file under another name.
    QString videoPath = sandbox.path() + "/missing.mp4";
    if (source == "four")
        videoPath = m_fourSeconds;
    else if (source == "one")
        videoPath = m_oneSecond;
    else if (source == "broken")
        QVERIFY(Sandbox::write(videoPath = sandbox.path() + "/broken.mp4", "not a video"));

    // The frame folder and its parents do not exist yet.
    const QString outputDir = sandbox.path() + "/frames/theme/Scan";
    LogCapture::flush();
    FfmpegDecodeThread decoder;
    // The output folder and its parents do not exist, so decodeVideo must create them before
    // ffmpeg writes frames.
    QCOMPARE(decoder.decodeVideo(record(videoPath, outputDir, "Scan")), ok);
    QCOMPARE(frameCount(outputDir), frames);
    if (frames > 0) {
        QVERIFY(QFile::exists(outputDir + "/Scan_00000.png"));
        // Numbering starts at 0, so the last frame is frames - 1; for 24 frames, arg(23, 5, 10,
        // '0') gives Scan_00023.png.
        QVERIFY(QFile::exists(outputDir + QString("/Scan_%1.png").arg(frames - 1, 5, 10, QLatin1Char('0'))));
    }
    if (!logText.isEmpty())
        QCOMPARE(LogCapture::flush().filter(logText).size(), 1);
}

void TestFfmpegDecodeThread::runReportsEachVideoAndKeepsFailedSources()
{
    Sandbox sandbox;
    const QString good = sandbox.path() + "/src/good.mp4";
    const QString broken = sandbox.path() + "/src/broken.mp4";
    const QString missing = sandbox.path() + "/src/missing.mp4";
    // This is a copy, because a successful decode deletes its source (checked below), and
    // m_oneSecond must survive for later tests.
    QVERIFY(Sandbox::write(good, Sandbox::read(m_oneSecond)));
    QVERIFY(Sandbox::write(broken, "not a video"));

    FfmpegDecodeThread decoder;
    decoder.setVideoList(
        {record(good, sandbox.path() + "/f/good", "good"), record(broken, sandbox.path() + "/f/broken", "broken")});
    // addVideoInfo appends after the list from setVideoList, so "missing" becomes the third and
    // last video.
    decoder.addVideoInfo(record(missing, sandbox.path() + "/f/missing", "missing"));

    // The signals come from the decoder's thread, and Qt::DirectConnection runs the lambdas there,
    // so the mutex guards the shared event list.
    QMutex mutex;
    QStringList events;
    auto note = [&](const QString& event) {
        const QMutexLocker lock(&mutex);
        events << event;
    };
    connect(
        &decoder, &FfmpegDecodeThread::decodeStarted, this,
        [&](const QString& path) { note("started " + QFileInfo(path).baseName()); }, Qt::DirectConnection);
    connect(
        &decoder, &FfmpegDecodeThread::decodeFinished, this,
        [&](const QString& path, bool success) {
            note(QString("finished %1 %2").arg(QFileInfo(path).baseName()).arg(success));
        },
        Qt::DirectConnection);
    connect(
        &decoder, &FfmpegDecodeThread::decodeProgress, this,
        [&](int current, int total, const QString& path) {
            note(QString("progress %1/%2 %3").arg(current).arg(total).arg(QFileInfo(path).baseName()));
        },
        Qt::DirectConnection);
    connect(
        &decoder, &FfmpegDecodeThread::allDecodeFinished, this, [&] { note("all finished"); }, Qt::DirectConnection);

    decoder.start();
    QVERIFY(decoder.wait(60000));

    // For each video: started, then finished with its success flag (1 or 0), then progress with a
    // 1-based index out of 3. allDecodeFinished comes once, at the very end, even after failures.
    const QStringList expected{"started good",         "finished good 1",     "progress 1/3 good", "started broken",
                               "finished broken 0",    "progress 2/3 broken", "started missing",   "finished missing 0",
                               "progress 3/3 missing", "all finished"};
    QCOMPARE(events, expected);
    QVERIFY(!QFile::exists(good));
    // A failed video keeps its source for the next run.
    QVERIFY(QFile::exists(broken));
    // The good video is the one-second clip, so all 24 of its frames appear.
    QCOMPARE(frameCount(sandbox.path() + "/f/good"), 24);
}

void TestFfmpegDecodeThread::destroyedBeforeStartEmitsNothing()
{
    auto* decoder = new FfmpegDecodeThread();
    decoder->setVideoList({record(m_oneSecond, m_videos.filePath("unused"), "one")});
    int signalsSeen = 0;
    connect(
        decoder, &FfmpegDecodeThread::decodeStarted, this, [&] { ++signalsSeen; }, Qt::DirectConnection);
    connect(
        decoder, &FfmpegDecodeThread::allDecodeFinished, this, [&] { ++signalsSeen; }, Qt::DirectConnection);
    // A decoder deleted before start emits no signal and leaves the source file, which a decode
    // would have deleted.
    delete decoder;
    QCOMPARE(signalsSeen, 0);
    QVERIFY(QFile::exists(m_oneSecond));
}

void TestFfmpegDecodeThread::destroyedWhileRunningFinishesVideoInHand()
{
    Sandbox sandbox;
    QList<VideoDecodeInfo> list;
    // Three four-second copies make each decode long enough that the deletion below lands while
    // the first video is still in hand.
    for (const QString name : {"a", "b", "c"}) {
        const QString path = sandbox.path() + "/src/" + name + ".mp4";
        QVERIFY(Sandbox::write(path, Sandbox::read(m_fourSeconds)));
        list << record(path, sandbox.path() + "/f/" + name, name);
    }

    auto* decoder = new FfmpegDecodeThread();
    decoder->setVideoList(list);
    // Released from the decoder thread on each decodeStarted; tryAcquire waits up to 30 seconds
    // for the first one.
    QSemaphore firstStarted;
    QAtomicInt started = 0;
    QAtomicInt finished = 0;
    QAtomicInt allFinished = 0;
    connect(
        decoder, &FfmpegDecodeThread::decodeStarted, this,
        [&] {
            ++started;
            firstStarted.release();
        },
        Qt::DirectConnection);
    connect(
        decoder, &FfmpegDecodeThread::decodeProgress, this, [&] { ++finished; }, Qt::DirectConnection);
    connect(
        decoder, &FfmpegDecodeThread::allDecodeFinished, this, [&] { ++allFinished; }, Qt::DirectConnection);

    decoder->start();
    QVERIFY(firstStarted.tryAcquire(1, 30000));
    // Once delete returns, the checks below require that no third video started, that every
    // started video reached its progress signal, that allDecodeFinished came exactly once, and
    // that video "a" was fully decoded and its source removed.
    delete decoder;

    QVERIFY(started.loadRelaxed() < 3);
    // The "finished" counter counts decodeProgress, which comes after decodeFinished, so equality
    // means every started video was carried to its end.
    QCOMPARE(finished.loadRelaxed(), started.loadRelaxed());
    QCOMPARE(allFinished.loadRelaxed(), 1);
    QCOMPARE(frameCount(sandbox.path() + "/f/a"), 72);
    QVERIFY(!QFile::exists(sandbox.path() + "/src/a.mp4"));
    QVERIFY(QFile::exists(sandbox.path() + "/src/c.mp4"));
}

// A GUI-less Qt main creates a QCoreApplication and runs every slot of the test object.
QTEST_GUILESS_MAIN(TestFfmpegDecodeThread)
#include "tst_FfmpegDecodeThread.moc"
