// The worker's two heavy steps beside a plain baseline measured in the same run, in
// alternating rounds, each ratio taken within a round and printed as min / median / max:
//  - installing a generated stand-in bundle archive of a few hundred MB from its file
//    ("ditto", whose stand-in runs bsdtar) beside "bsdtar -x" of the same file;
//  - installing the same archive through a resource path, as the embedded bundle is
//    installed, beside "bsdtar -x" of the archive file and beside that plus a "cp" of the
//    file, the least that the copy to a temporary file costs (ditto cannot read a
//    resource), with the worker's peak memory beside that of the same process when it
//    installs nothing;
//  - decoding the embedded bundle's 24 videos, one decoder thread per theme, beside the
//    same ffmpeg commands run one after another.
// The worker is timed in its process and bsdtar as a process: both times hold the start
// of bsdtar, which the worker runs too, and neither the start of a Qt program.

#include "FfmpegDecodeThread.h"
#include "Locations.h"
#include "Spread.h"
#include "UpgradeToolThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QResource>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kInstallRounds = 5;
constexpr int kDecodeRounds = 3;
const char* const kResourceRun = "--install-resource";
const char* const kEmptyRun = "--install-nothing";
constexpr int kDataFiles = 120;
constexpr qint64 kDataFileBytes = 2621440; // 120 x 2.5 MiB = 300 MiB

// A bundle of incompressible data files with a link and an executable, stored like the
// real archive (no compression, links kept).
bool makeArchive(const QString& stage, const QString& archive)
{
    const QString contents = stage + "/Salvix.app/Contents";
    QDir().mkpath(contents + "/MacOS");
    QDir().mkpath(contents + "/Resources/data");
    QByteArray block(kDataFileBytes, Qt::Uninitialized);
    for (int i = 0; i < kDataFiles; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        QFile file(QString("%1/Resources/data/part%2.bin").arg(contents).arg(i, 3, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(block) != block.size())
            return false;
    }
    QFile program(contents + "/MacOS/Salvix");
    if (!program.open(QIODevice::WriteOnly) || program.write("#!/bin/sh\n") < 0)
        return false;
    program.close();
    program.setPermissions(program.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                           | QFileDevice::ExeOther);
    QFile::link("Salvix", contents + "/MacOS/Salvix.link");

    QProcess zip;
    zip.setWorkingDirectory(stage);
    zip.start("zip", {"-q", "-r", "-y", "-0", archive, "Salvix.app"});
    return zip.waitForFinished(-1) && zip.exitCode() == 0;
}

double seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

int countFrames(const QString& folder)
{
    int count = 0;
    QDirIterator it(folder, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// The archive as a resource file of its own, stored as the embedded bundle is.
bool makeResourceFile(const QString& archive, const QString& rcc)
{
    const QString qrc = rcc + ".qrc";
    QFile list(qrc);
    if (!list.open(QIODevice::WriteOnly))
        return false;
    list.write(QString("<RCC><qresource prefix=\"/\"><file alias=\"Salvix.zip\">%1</file></qresource></RCC>\n")
                   .arg(archive)
                   .toUtf8());
    list.close();
    return QProcess::execute(RCC_EXECUTABLE, {"--binary", "--no-compress", qrc, "-o", rcc}) == 0;
}

// Seconds that bsdtar takes to unpack the archive into a fresh folder; negative when it failed.
double bsdtarSeconds(const QString& archive, const QString& dest)
{
    QDir(dest).removeRecursively();
    QDir().mkpath(dest);
    QElapsedTimer timer;
    timer.start();
    const bool unpacked = QProcess::execute("bsdtar", {"-x", "-p", "-f", archive, "-C", dest}) == 0;
    const double elapsed = seconds(timer);
    QDir(dest).removeRecursively();
    return unpacked ? elapsed : -1;
}

void printSpread(const char* what, const Spread& spread, const char* unit, const char* goal = "")
{
    std::printf("%-40s %s%s%s\n", what, spread.text(2).c_str(), unit, goal);
}

// A child run of this program: registers the resource file, installs its archive (or,
// for the empty run, nothing) and prints its seconds and its peak memory in KiB.
int installThroughResource(const QString& mode, const QString& rcc)
{
    if (!QResource::registerResource(rcc, "/bench"))
        return 1;
    QElapsedTimer timer;
    timer.start();
    UpgradeToolThread worker;
    QString zip = mode == kResourceRun ? QStringLiteral(":/bench/Salvix.zip") : QString();
    QString dest = getSystemFolder();
    worker.unZipResourceFiles(zip, dest, false);
    const double elapsed = seconds(timer);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("%.6f %ld\n", elapsed, self.ru_maxrss);
    return 0;
}

struct ChildRun
{
    double seconds = 0;
    double selfMiB = 0;
};

bool runChild(const QString& mode, const QString& rcc, ChildRun& run)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {mode, rcc});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return false;
    const QStringList fields = QString::fromUtf8(child.readAllStandardOutput()).split(' ');
    if (fields.size() != 2)
        return false;
    run.seconds = fields.at(0).toDouble();
    run.selfMiB = fields.at(1).toDouble() / 1024.0;
    return true;
}

bool installedWhole()
{
    return QFileInfo(getMainFolder() + "/Contents/Resources/data/part119.bin").size() == kDataFileBytes;
}

// Alternating rounds of the installation from the archive file and bsdtar of it.
bool benchFileInstall(const QString& archive, const QString& bsdtarDest)
{
    std::vector<double> workerSeconds;
    std::vector<double> baseline;
    for (int round = 0; round < kInstallRounds; ++round) {
        QDir(getMainFolder()).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        {
            UpgradeToolThread worker;
            QString zipPath = archive;
            QString dest = getSystemFolder();
            worker.unZipResourceFiles(zipPath, dest, false);
        }
        workerSeconds.push_back(seconds(timer));
        if (!installedWhole())
            return false;
        baseline.push_back(bsdtarSeconds(archive, bsdtarDest));
        if (baseline.back() < 0)
            return false;
    }
    QDir(getMainFolder()).removeRecursively();
    std::printf("install %.0f MiB archive from its file, %d rounds (min / median / max)\n",
                static_cast<double>(QFileInfo(archive).size()) / 1048576.0, kInstallRounds);
    printSpread("  worker (ditto stand-in)", Spread::of(workerSeconds), " s");
    printSpread("  bsdtar -x of the file", Spread::of(baseline), " s");
    printSpread("  ratio worker / bsdtar", Spread::ofRatios(workerSeconds, baseline), "");
    return true;
}

// Alternating rounds of the three runs and the copy.
bool benchResourceInstall(const QString& archive, const QString& rcc, const QString& bsdtarDest)
{
    std::vector<double> workerSeconds;
    std::vector<double> baseline;
    std::vector<double> copySeconds;
    std::vector<double> withCopy;
    std::vector<double> extraMiB;
    for (int round = 0; round < kInstallRounds; ++round) {
        QDir(getMainFolder()).removeRecursively();
        ChildRun install;
        ChildRun empty;
        if (!runChild(kResourceRun, rcc, install) || !runChild(kEmptyRun, rcc, empty) || !installedWhole())
            return false;
        baseline.push_back(bsdtarSeconds(archive, bsdtarDest));
        if (baseline.back() < 0)
            return false;

        // What the copy to the temporary file alone costs at least: a plain copy of the file.
        const QString copy = QDir::tempPath() + "/Salvix-copy.zip";
        QElapsedTimer timer;
        timer.start();
        if (QProcess::execute("cp", {archive, copy}) != 0)
            return false;
        copySeconds.push_back(seconds(timer));
        QFile::remove(copy);

        workerSeconds.push_back(install.seconds);
        withCopy.push_back(baseline.back() + copySeconds.back());
        extraMiB.push_back(install.selfMiB - empty.selfMiB);
    }
    QDir(getMainFolder()).removeRecursively();
    std::printf("install the same archive through a resource, %d rounds (min / median / max)\n", kInstallRounds);
    printSpread("  worker", Spread::of(workerSeconds), " s");
    printSpread("  bsdtar -x of the file", Spread::of(baseline), " s");
    printSpread("  cp of the file", Spread::of(copySeconds), " s");
    printSpread("  ratio worker / bsdtar", Spread::ofRatios(workerSeconds, baseline), "");
    // The worker copies the resource to a file, then unpacks it as bsdtar does.
    printSpread("  ratio worker / (bsdtar + cp)", Spread::ofRatios(workerSeconds, withCopy), "", " (goal <= 1.20)");
    printSpread("  peak memory above an empty run", Spread::of(extraMiB), " MiB", " (goal < 64)");
    return true;
}

void installEmbeddedBundle()
{
    QDir(getMainFolder()).removeRecursively();
    UpgradeToolThread worker;
    QString zip = QStringLiteral(":/release_patch/Salvix.zip");
    QString dest = getSystemFolder();
    worker.unZipResourceFiles(zip, dest, false);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && (std::strcmp(argv[1], kResourceRun) == 0 || std::strcmp(argv[1], kEmptyRun) == 0))
        return installThroughResource(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]));
    QTemporaryDir box;
    if (!box.isValid())
        return 1;
    for (const char* folder : {"root/Applications", "home", "tmp", "stage"})
        QDir(box.path()).mkpath(folder);
    qputenv("SALVIX_ROOT", (box.path() + "/root").toUtf8());
    qputenv("HOME", (box.path() + "/home").toUtf8());
    qputenv("TMPDIR", (box.path() + "/tmp").toUtf8());
    qputenv("PATH", QByteArray(PLATFORM_TOOLS_DIR) + ":" + qgetenv("PATH"));

    // Installation of a large archive.
    const QString archive = box.path() + "/Salvix-large.zip";
    if (!makeArchive(box.path() + "/stage", archive)) {
        std::fprintf(stderr, "bench_setup_worker: cannot make the archive\n");
        return 1;
    }
    QDir(box.path() + "/stage").removeRecursively();
    if (!benchFileInstall(archive, box.path() + "/bsdtar")) {
        std::fprintf(stderr, "bench_setup_worker: the installation from the archive file failed\n");
        return 1;
    }

    const QString rcc = box.path() + "/Salvix-large.rcc";
    if (!makeResourceFile(archive, rcc) || !benchResourceInstall(archive, rcc, box.path() + "/bsdtar")) {
        std::fprintf(stderr, "bench_setup_worker: the installation through a resource failed\n");
        return 1;
    }
    QFile::remove(rcc);
    // "install" as the argument measures the installations only.
    if (argc == 2 && std::strcmp(argv[1], "install") == 0)
        return 0;

    // Decoding of the 24 videos.
    const QString frames = getImageFolder() + "/background";
    std::vector<double> parallelSeconds;
    std::vector<double> sequentialSeconds;
    int parallelFrames = 0;
    int sequentialFrames = 0;
    for (int round = 0; round < kDecodeRounds; ++round) {
        installEmbeddedBundle();
        QDir(getImageFolder()).removeRecursively();
        QElapsedTimer timer;
        timer.start();
        {
            UpgradeToolThread worker;
            worker.decodeAnimate();
        }
        parallelSeconds.push_back(seconds(timer));
        parallelFrames = countFrames(frames);
        QCoreApplication::processEvents();

        installEmbeddedBundle();
        QDir(getImageFolder()).removeRecursively();
        UpgradeToolThread lister;
        QList<VideoDecodeInfo> videos;
        const QString source = getMp4SourceFolder() + "/background";
        for (const QFileInfo& theme : QDir(source).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QList<VideoDecodeInfo> list;
            lister.parseSubFolderVideoInfo(theme.absoluteFilePath(), frames + "/" + theme.fileName(), list);
            videos << list;
        }
        FfmpegDecodeThread commands;
        timer.restart();
        for (const VideoDecodeInfo& video : std::as_const(videos)) {
            QList<QString> arguments;
            const QString program = commands.buildFfmpegCommand(video, arguments);
            QDir().mkpath(video.outputDir);
            QProcess::execute(program, arguments);
        }
        sequentialSeconds.push_back(seconds(timer));
        sequentialFrames = countFrames(frames);
    }
    if (parallelFrames != sequentialFrames || parallelFrames == 0) {
        std::fprintf(stderr, "bench_setup_worker: frames differ (%d parallel, %d sequential)\n", parallelFrames,
                     sequentialFrames);
        return 1;
    }
    std::printf("decode 24 videos into %d frames, %d rounds (min / median / max)\n", parallelFrames, kDecodeRounds);
    printSpread("  decodeAnimate, one thread per theme", Spread::of(parallelSeconds), " s");
    printSpread("  the same commands one after another", Spread::of(sequentialSeconds), " s");
    printSpread("  speed-up", Spread::ofRatios(sequentialSeconds, parallelSeconds), "");
    return 0;
}
