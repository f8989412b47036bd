// extractZipToPath, the way a downloaded upgrade archive is unpacked, beside "bsdtar -x":
//  - a generated upgrade bundle zipped by bsdtar (deflated, 300 MiB), unpacked by each as a
//    process of its own in pairwise alternating rounds, into a fresh destination each
//    round, with the ratio of each pair and the peak memory of each process; the peak
//    memory of extractZipToPath on an archive of as many entries and a tenth of the data
//    beside it, to show that it does not grow with the archive's data;
//  - archives of 64 KB of names in three shapes, each refused or unpacked by
//    extractZipToPath in a process of its own: time and peak memory.
//   bench_archive_extraction [folder for the archives and destinations, default the temporary folder]
//   bench_archive_extraction unpack ARCHIVE DEST      (one measured unpacking)

#include "ArchiveExtraction.h"
#include "ZipFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRounds = 7;
constexpr int kNameRounds = 5;
constexpr qint64 kMiB = 1 << 20;
const QString kTime = QStringLiteral("/usr/bin/time");

struct Run
{
    double seconds = 0;
    double peakMiB = 0;
    bool succeeded = false;
};

// Runs a program to its end under GNU time, which reports the peak resident memory of the
// program alone (a child's own count would start from what this process holds).
Run runProcess(const QStringList& arguments, const QString& report)
{
    Run run;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(kTime, QStringList{"-f", "%M", "-o", report} + arguments);
    if (!process.waitForFinished(-1))
        return run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile peak(report);
    // The figure is the last line; a failed program's status comes before it.
    run.peakMiB = peak.open(QIODevice::ReadOnly) ? peak.readAll().trimmed().split('\n').last().toDouble() / 1024.0 : 0;
    run.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray randomBytes(qint64 size)
{
    QByteArray data((size + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    data.resize(size);
    return data;
}

// Four bits of chance a byte, which deflate halves about as it does a program.
QByteArray compressibleBytes(qint64 size)
{
    QByteArray data = randomBytes(size);
    for (char& byte : data)
        byte = char('a' + (byte & 0x0f));
    return data;
}

// A Salvix Setup bundle of bytes: a program and a library, their links, videos that do
// not compress, resources that do, and many small files. Every file has a tenth of its
// size when small is set: as many entries, a tenth of the data.
bool makeBundle(const QString& stage, bool small)
{
    const qint64 unit = small ? kMiB / 10 : kMiB;
    const QString contents = stage + "/Salvix Setup.app/Contents";
    const QString program = contents + "/MacOS/Salvix Setup";
    bool ok = writeFile(program, compressibleBytes(24 * unit))
              && QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner)
              && writeFile(contents + "/Frameworks/libNimbrel.1.0.0.dylib", compressibleBytes(8 * unit))
              && QFile::link("libNimbrel.1.0.0.dylib", contents + "/Frameworks/libNimbrel.1.dylib")
              && QFile::link("libNimbrel.1.dylib", contents + "/Frameworks/libNimbrel.dylib");
    for (int i = 0; ok && i < 96; ++i)
        ok = writeFile(QString("%1/Resources/media/clip%2.mp4").arg(contents).arg(i, 3, 10, QChar('0')),
                       randomBytes(2 * unit));
    for (int i = 0; ok && i < 33; ++i)
        ok = writeFile(QString("%1/Resources/data/table%2.dat").arg(contents).arg(i, 2, 10, QChar('0')),
                       compressibleBytes(5 * unit));
    for (int i = 0; ok && i < 2000; ++i)
        ok = writeFile(QString("%1/Resources/text/%2/note%3.txt").arg(contents).arg(i / 100).arg(i),
                       compressibleBytes(unit / 256));
    return ok;
}

bool makeArchive(const QString& folder, const QString& archive, int scale)
{
    const QString stage = folder + "/stage";
    const bool made =
        makeBundle(stage, scale)
        && QProcess::execute("bsdtar", {"--format", "zip", "-cf", archive, "-C", stage, "Salvix Setup.app"}) == 0;
    QDir(stage).removeRecursively();
    return made;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Unpacks the archive by both, alternating which goes first; prints the ratio of each pair.
bool benchAgainstBsdtar(const QString& folder, const QString& archive, const QString& self, double& peakMiB)
{
    QList<double> ratios;
    QList<double> ours;
    QList<double> theirs;
    double ourPeak = 0;
    double bsdtarPeak = 0;
    const QString dest = folder + "/dest";
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ourTurn = (round + turn) % 2 == 0;
            QDir(dest).removeRecursively();
            QDir().mkpath(dest);
            ::sync();
            const Run run = ourTurn ? runProcess({self, "unpack", archive, dest}, folder + "/peak")
                                    : runProcess({"bsdtar", "-x", "-f", archive, "-C", dest}, folder + "/peak");
            if (!run.succeeded) {
                std::fprintf(stderr, "%s failed\n", ourTurn ? "extractZipToPath" : "bsdtar -x");
                return false;
            }
            (ourTurn ? ours : theirs).append(run.seconds);
            double& peak = ourTurn ? ourPeak : bsdtarPeak;
            peak = std::max(peak, run.peakMiB);
        }
        ratios.append(ours.last() / theirs.last());
    }
    QDir(dest).removeRecursively();
    std::sort(ratios.begin(), ratios.end());
    std::printf("%.0f MiB deflated archive: extractZipToPath %.3f s, bsdtar -x %.3f s (medians of %d rounds); "
                "ratio extractZipToPath / bsdtar -x min %.2f median %.2f max %.2f (goal <= 1.10)\n",
                double(QFileInfo(archive).size()) / kMiB, median(ours), median(theirs), kRounds, ratios.first(),
                median(ratios), ratios.last());
    std::printf("%.0f MiB deflated archive: peak memory extractZipToPath %.1f MiB, bsdtar -x %.1f MiB\n",
                double(QFileInfo(archive).size()) / kMiB, ourPeak, bsdtarPeak);
    peakMiB = ourPeak;
    return true;
}

// The peak memory of extractZipToPath on an archive of another size.
bool peakFor(const QString& folder, const QString& archive, const QString& self, double& peakMiB)
{
    const QString dest = folder + "/dest";
    QDir(dest).removeRecursively();
    const Run run = runProcess({self, "unpack", archive, dest}, folder + "/peak");
    QDir(dest).removeRecursively();
    peakMiB = run.peakMiB;
    return run.succeeded;
}

// 64 KB of names in three shapes; the first is refused (a name is too long), the others unpacked.
void benchNames(const QString& folder, const QString& self)
{
    QList<ZipEntry> longest{{ZipEntry::File, QString("a/").repeated(32000) + "f0", "x"}};
    QList<ZipEntry> bounded;
    for (int i = 0; i < 64; ++i)
        bounded.append(
            {ZipEntry::File, QString("abcdefg/").repeated(127) + QString("last%1").arg(i, 4, 10, QChar('0')), "x"});
    QList<ZipEntry> many;
    for (int i = 0; i < 2048; ++i)
        many.append({ZipEntry::File, QString("a/b/c/d/e/f/g/%1").arg(i, 18, 10, QChar('0')), "x"});
    const struct
    {
        const char* shape;
        QList<ZipEntry> entries;
        bool unpacked;
    } shapes[] = {{"one name of 64,002 bytes", longest, false},
                  {"64 names of 1,024 bytes in 128 parts", bounded, true},
                  {"2,048 names of 32 bytes in 8 parts", many, true}};
    for (const auto& shape : shapes) {
        const QString archive = folder + "/names.zip";
        const QString dest = folder + "/names";
        if (!writeFile(archive, zipBytes(shape.entries)))
            return;
        QList<double> seconds;
        double peak = 0;
        bool asExpected = true;
        for (int round = 0; round < kNameRounds; ++round) {
            QDir(dest).removeRecursively();
            const Run run = runProcess({self, "unpack", archive, dest}, folder + "/peak");
            asExpected = asExpected && run.succeeded == shape.unpacked;
            seconds.append(run.seconds);
            peak = std::max(peak, run.peakMiB);
        }
        QDir(dest).removeRecursively();
        std::sort(seconds.begin(), seconds.end());
        std::printf("64 KB of names, %s: %s, %.3f s (min %.3f, max %.3f), peak memory %.1f MiB\n", shape.shape,
                    !asExpected      ? "NOT AS EXPECTED"
                    : shape.unpacked ? "unpacked"
                                     : "refused",
                    median(seconds), seconds.first(), seconds.last(), peak);
    }
    // The process that unpacks nothing: what the figures above hold besides the work.
    const Run idle = runProcess({self, "unpack", folder + "/missing.zip", folder + "/names"}, folder + "/peak");
    std::printf("a process that finds no archive: %.3f s, peak memory %.1f MiB\n", idle.seconds, idle.peakMiB);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "unpack") == 0)
        return extractZipToPath(QFile::decodeName(argv[2]), QFile::decodeName(argv[3])) ? 0 : 1;
    QCoreApplication app(argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: bench_archive_extraction [folder]\n");
        return 2;
    }
    QTemporaryDir box(argc == 2 ? QString::fromLocal8Bit(argv[1]) + "/bench_archive_extraction-XXXXXX"
                                : QDir::tempPath() + "/bench_archive_extraction-XXXXXX");
    if (!box.isValid()) {
        std::fprintf(stderr, "cannot make a folder to work in\n");
        return 1;
    }
    if (!QFileInfo(kTime).isExecutable()) {
        std::fprintf(stderr, "GNU time is missing (%s); install it with scripts/install-deps.sh\n", qPrintable(kTime));
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString large = box.path() + "/upgrade-large.zip";
    const QString small = box.path() + "/upgrade-small.zip";
    if (!makeArchive(box.path(), large, false) || !makeArchive(box.path(), small, true)) {
        std::fprintf(stderr, "cannot make the archives (bsdtar)\n");
        return 1;
    }
    double largePeak = 0;
    double smallPeak = 0;
    if (!benchAgainstBsdtar(box.path(), large, self, largePeak) || !peakFor(box.path(), small, self, smallPeak))
        return 1;
    std::printf("peak memory of extractZipToPath: %.1f MiB on the %.0f MiB archive, %.1f MiB on the %.0f MiB one\n",
                smallPeak, double(QFileInfo(small).size()) / kMiB, largePeak, double(QFileInfo(large).size()) / kMiB);
    benchNames(box.path(), self);
    return 0;
}
