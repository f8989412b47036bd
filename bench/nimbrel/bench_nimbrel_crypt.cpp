// Moves one file through the two crypt workers, "openssl enc -aes-128-ecb", "cp" and
// "dd bs=1M", every contender a process of its own timed from its start to its end, so
// each pays for starting its program. The workers run in a child of this program, as a
// host running one job would (Qt and libNimbrel loaded, an application object made):
// alone, and with a receiver of their progress signals connected queued in the child's
// main thread, whose event loop delivers every signal before the job counts as done.
// A 64 MiB and a 1 GiB file, in a tmpfs and on the disk. Prints MB/s (10^6 bytes per
// second) and the ratios against the goals: each worker at least as fast as openssl and
// at least 0.9 of dd. The rounds alternate the contenders, so a busy moment of the
// machine hits them alike, and every contender writes a fresh file in every round,
// removed once its time is taken. A ratio is taken within each round; min, median and
// max are over the rounds. Then the cipher alone in memory, and each worker's peak
// memory moving a small and the large file.
//   bench_nimbrel_crypt [folder...]   (default: /dev/shm and the disk)

#include "ConfigFileParser.h"
#include "Encryption/Aes.h"
#include "OssFileDecryption.h"
#include "OssFileEncryption.h"
#include "Spread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The file sizes, each with its number of rounds.
struct FileSize
{
    qint64 bytes;
    int rounds;
};
const FileSize kFileSizes[] = {{64 * kMiB, 7}, {1024 * kMiB, 5}};

// The jobs a child of this program runs: argv[1], then the source and the destination.
const QString kEncrypt = QStringLiteral("--encrypt");
const QString kDecrypt = QStringLiteral("--decrypt");
const QString kQueued = QStringLiteral("-queued");
const QString kCopy = QStringLiteral("--copy");
const QString kStartOnly = QStringLiteral("--start-only");

QTextStream out(stdout);

QString filesystemName(const QString& folder)
{
    struct statfs status;
    if (statfs(QFile::encodeName(folder).constData(), &status) != 0)
        return "unknown";
    switch (status.f_type) {
    case 0x01021994: return "tmpfs";
    case 0xEF53: return "ext2/3/4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794c7630: return "overlayfs";
    }
    return QString("filesystem 0x%1").arg(qulonglong(status.f_type), 0, 16);
}

// The tmpfs and a folder on the disk, where there are both.
QStringList defaultFolders()
{
    QStringList folders;
    if (QFileInfo("/dev/shm").isWritable() && filesystemName("/dev/shm") == "tmpfs")
        folders << "/dev/shm";
    for (const QString& candidate : {QDir::tempPath(), QDir::currentPath()}) {
        if (filesystemName(candidate) != "tmpfs") {
            folders << candidate;
            break;
        }
    }
    return folders;
}

// One job of a worker to its end. With a receiver, the progress signals reach this thread
// queued and the event loop runs until the finished or failed signal has come after them.
template <typename Worker, typename Progress, typename Finished, typename Failed>
bool runJob(bool (Worker::*start)(const std::string&, const std::string&), Progress progress, Finished finished,
            Failed failed, const QString& source, const QString& dest, bool withReceiver)
{
    Worker worker;
    QObject receiver;
    qint64 progressSignals = 0;
    if (withReceiver) {
        QObject::connect(
            &worker, progress, &receiver, [&progressSignals] { ++progressSignals; }, Qt::QueuedConnection);
        QObject::connect(
            &worker, finished, &receiver, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        QObject::connect(
            &worker, failed, &receiver, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
    if (!(worker.*start)(source.toStdString(), dest.toStdString()))
        return false;
    if (withReceiver && (QCoreApplication::exec() != 0 || progressSignals == 0))
        return false;
    worker.wait();
    return worker.isSuccessful();
}

// What dd does: 1 MiB reads and writes through one buffer.
bool copyThroughMemory(const QString& source, const QString& dest)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    const int outFd = ::open(QFile::encodeName(dest).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buffer(kMiB);
    bool copied = in >= 0 && outFd >= 0;
    for (ssize_t got = 1; copied && got > 0;) {
        got = ::read(in, buffer.data(), buffer.size());
        copied = got >= 0 && ::write(outFd, buffer.data(), size_t(got)) == got;
    }
    if (in >= 0)
        ::close(in);
    if (outFd >= 0)
        copied = ::close(outFd) == 0 && copied;
    return copied;
}

// VmHWM of /proc/self/status, in KiB.
QByteArray peakKib()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return "-1024";
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first();
    }
    return "-1024";
}

// A child of this program: runs its one job and prints its peak memory in KiB.
int runChild(const QStringList& arguments)
{
    const QString& mode = arguments.at(1);
    bool done = true;
    if (mode != kStartOnly) {
        const QString& source = arguments.at(2);
        const QString& dest = arguments.at(3);
        const bool withReceiver = mode.endsWith(kQueued);
        using Nimbrel::OssFileDecryption;
        using Nimbrel::OssFileEncryption;
        if (mode.startsWith(kEncrypt)) {
            done = runJob(&OssFileEncryption::startEncryptionFile, &OssFileEncryption::sigEncryptionProgress,
                          &OssFileEncryption::sigEncryptionFinished, &OssFileEncryption::sigEncryptionFailed, source,
                          dest, withReceiver);
        } else if (mode.startsWith(kDecrypt)) {
            done = runJob(&OssFileDecryption::startDecryptionFile, &OssFileDecryption::sigDecryptionProgress,
                          &OssFileDecryption::sigDecryptionFinished, &OssFileDecryption::sigDecryptionFailed, source,
                          dest, withReceiver);
        } else {
            done = copyThroughMemory(source, dest);
        }
    }
    out << peakKib() << "\n";
    return done ? 0 : 1;
}

bool isChild(const QStringList& arguments)
{
    const QString mode = arguments.value(1);
    return (arguments.size() == 2 && mode == kStartOnly)
           || (arguments.size() == 4
               && (mode == kEncrypt || mode == kDecrypt || mode == kEncrypt + kQueued || mode == kDecrypt + kQueued
                   || mode == kCopy));
}

// Runs a program to its end; false when it failed. Its standard output goes to output.
bool runProgram(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// Deterministic incompressible bytes, written a mebibyte at a time.
bool writeSource(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator generator(20261210);
    std::vector<quint32> chunk(size_t(kMiB / 4));
    for (qint64 written = 0; written < size; written += kMiB) {
        generator.fillRange(chunk.data(), qsizetype(chunk.size()));
        if (file.write(reinterpret_cast<const char*>(chunk.data()), kMiB) != kMiB)
            return false;
    }
    return true;
}

bool sameContent(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(kMiB) != second.read(kMiB))
            return false;
    }
    return true;
}

// One way of moving the file into a destination of its own: a program and its arguments,
// which name the destination.
struct Contender
{
    Contender(const QString& name, const QString& program, const QStringList& arguments, const QString& dest)
        : name(name)
        , program(program)
        , arguments(arguments)
        , dest(dest)
    {
    }

    QString name;
    QString program;
    QStringList arguments;
    QString dest;
    std::vector<double> rates; // MB/s per round
    bool failed = false;
};

QString row(const QString& name, const Spread& spread, int decimals)
{
    return QString("%1 %2").arg(name + ':', -58).arg(QString::fromStdString(spread.text(decimals)));
}

void printRatio(const Contender& ours, const Contender& baseline, double goal)
{
    if (ours.failed || baseline.failed)
        return;
    out << row(QString("ratio %1 / %2").arg(ours.name, baseline.name), Spread::ofRatios(ours.rates, baseline.rates), 3);
    if (goal > 0)
        out << QString(" (goal >= %1)").arg(goal, 0, 'f', 2);
    out << "\n";
}

// Every contender on one file size in one folder; false when a worker failed or its
// output was wrong.
bool benchFile(const QString& folder, const FileSize& size)
{
    QTemporaryDir dir(QDir(folder).filePath("bench_nimbrel_crypt-XXXXXX"));
    if (!dir.isValid()) {
        out << "cannot make a folder in " << folder << "\n";
        return false;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString plain = dir.filePath("plain.bin");
    const QString blocks = dir.filePath("blocks.rec");
    const QString restored = dir.filePath("restored.bin");
    const QString ecb = dir.filePath("plain.ecb");
    if (!writeSource(plain, size.bytes))
        return false;
    const QString hexKey =
        QByteArray(reinterpret_cast<const char*>(NIMBREL_CONFIG_KEY), NIMBREL_CONFIG_KEY_LENGTH).toHex();
    // The inputs of the decrypting contenders, made once, and the workers' round trip checked.
    if (!runProgram(self, {kEncrypt, plain, blocks}) || !runProgram(self, {kDecrypt, blocks, restored})
        || !sameContent(plain, restored)) {
        out << "a worker job failed or the decrypted file differs from the source\n";
        return false;
    }
    QFile::remove(restored);
    const QStringList cipher{"-aes-128-ecb", "-K", hexKey};
    if (!runProgram("openssl", QStringList{"enc"} + cipher + QStringList{"-in", plain, "-out", ecb}))
        out << "openssl enc failed or is missing: no openssl baseline\n";

    const QString toWorker = dir.filePath("worker.out");
    const QString toQueued = dir.filePath("queued.out");
    const QString toOpenssl = dir.filePath("openssl.out");
    const QString toCp = dir.filePath("cp.out");
    const QString toDd = dir.filePath("dd.out");
    const QString toCopy = dir.filePath("copy.out");
    std::vector<Contender> contenders{
        {"encrypt worker", self, {kEncrypt, plain, toWorker}, toWorker},
        {"decrypt worker", self, {kDecrypt, blocks, toWorker}, toWorker},
        {"encrypt worker, queued progress", self, {kEncrypt + kQueued, plain, toQueued}, toQueued},
        {"decrypt worker, queued progress", self, {kDecrypt + kQueued, blocks, toQueued}, toQueued},
        {"openssl enc", "openssl", QStringList{"enc"} + cipher + QStringList{"-in", plain, "-out", toOpenssl},
         toOpenssl},
        {"openssl enc -d", "openssl", QStringList{"enc", "-d"} + cipher + QStringList{"-in", ecb, "-out", toOpenssl},
         toOpenssl},
        {"cp", "cp", {plain, toCp}, toCp},
        {"dd", "dd", {"if=" + plain, "of=" + toDd, "bs=1M", "status=none"}, toDd},
        {"1 MiB read/write, child", self, {kCopy, plain, toCopy}, toCopy},
    };
    std::vector<double> startMs;

    for (int round = 0; round < size.rounds; ++round) {
        for (Contender& contender : contenders) {
            if (contender.failed)
                continue;
            QElapsedTimer timer;
            timer.start();
            contender.failed = !runProgram(contender.program, contender.arguments);
            const double seconds = timer.nsecsElapsed() / 1e9;
            QFile::remove(contender.dest);
            if (!contender.failed)
                contender.rates.push_back(size.bytes / 1e6 / seconds);
        }
        QElapsedTimer timer;
        timer.start();
        if (!runProgram(self, {kStartOnly}))
            return false;
        startMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    const Contender& encrypt = contenders[0];
    const Contender& decrypt = contenders[1];
    const Contender& encryptQueued = contenders[2];
    const Contender& decryptQueued = contenders[3];
    const Contender& opensslEnc = contenders[4];
    const Contender& opensslDec = contenders[5];
    const Contender& cp = contenders[6];
    const Contender& dd = contenders[7];
    const Contender& copy = contenders[8];
    for (const Contender* worker : {&encrypt, &decrypt, &encryptQueued, &decryptQueued}) {
        if (worker->failed) {
            out << worker->name << ": a job failed\n";
            return false;
        }
    }

    out << "\ncrypt workers in " << folder << " (" << filesystemName(folder) << "): " << size.bytes / kMiB
        << " MiB file, " << size.rounds
        << " rounds of every contender in turn, each a process of its own writing a fresh file\n";
    out << QString("%1 %2").arg("MB/s", -58).arg("min / median / max") << "\n";
    for (const Contender& contender : contenders) {
        if (contender.failed)
            out << contender.name << ": failed or missing, no figure\n";
        else
            out << row(contender.name, Spread::of(contender.rates), 1) << "\n";
    }
    out << row("start of a child of this program, no job (ms)", Spread::of(startMs), 1) << "\n";
    // Ours, the baseline, the goal (0: none).
    const std::tuple<const Contender&, const Contender&, double> ratios[] = {
        {encrypt, opensslEnc, 1.0},
        {decrypt, opensslDec, 1.0},
        {encrypt, dd, 0.9},
        {decrypt, dd, 0.9},
        // What a host that follows the progress pays for it.
        {encryptQueued, encrypt, 0},
        {decryptQueued, decrypt, 0},
        {encryptQueued, opensslEnc, 0},
        {decryptQueued, opensslDec, 0},
        {encrypt, cp, 0},
        {decrypt, cp, 0},
        // cp copies inside the kernel (copy_file_range); dd reads into its own memory and
        // writes back, the least any worker has to do.
        {dd, cp, 0},
        // The same copy in a child of this program: what the workers' start and I/O cost
        // without the cipher.
        {encrypt, copy, 0},
        {decrypt, copy, 0}};
    for (const auto& [ours, baseline, goal] : ratios)
        printRatio(ours, baseline, goal);
    return true;
}

// The cipher alone, in records of 1024 bytes as the workers' format has them.
double aesRate(bool encode, std::vector<unsigned char>& data)
{
    std::vector<unsigned char> key(std::begin(NIMBREL_CONFIG_KEY), std::end(NIMBREL_CONFIG_KEY));
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        QuilmAes::Aes aes;
        for (size_t offset = 0; offset + 1024 <= data.size(); offset += 1024) {
            const int result = encode ? aes.AesEncode(data.data() + offset, 1024, key.data(), 16)
                                      : aes.AesDecode(data.data() + offset, 1024, key.data(), 16);
            if (result != 0)
                return 0;
        }
        best = std::max(best, data.size() / 1e6 / (timer.nsecsElapsed() / 1e9));
    }
    return best;
}

// A child running one job; its peak resident memory (what it used since exec) in MiB,
// -1 when it failed.
double peakMibOfJob(const QString& job, const QString& source, const QString& dest)
{
    QByteArray output;
    if (!runProgram(QCoreApplication::applicationFilePath(), {job, source, dest}, &output))
        return -1;
    return output.trimmed().toDouble() / 1024;
}

void benchMemory(const QString& folder)
{
    QTemporaryDir dir(QDir(folder).filePath("bench_nimbrel_crypt-XXXXXX"));
    if (!dir.isValid())
        return;
    out << "\npeak resident memory of a process running one job (" << folder << ")\n";
    QByteArray startOnly;
    if (!runProgram(QCoreApplication::applicationFilePath(), {kStartOnly}, &startOnly))
        return;
    for (const qint64 size : {kMiB, 1024 * kMiB}) {
        const QString plain = dir.filePath("plain.bin");
        if (!writeSource(plain, size))
            return;
        const double encrypt = peakMibOfJob(kEncrypt, plain, dir.filePath("blocks.rec"));
        const double decrypt = peakMibOfJob(kDecrypt, dir.filePath("blocks.rec"), dir.filePath("restored.bin"));
        out << QString("%1 MiB file: encrypt worker %2 MiB, decrypt worker %3 MiB (the same process without a job: "
                       "%4 MiB)")
                   .arg(size / kMiB, 4)
                   .arg(encrypt, 0, 'f', 1)
                   .arg(decrypt, 0, 'f', 1)
                   .arg(startOnly.trimmed().toDouble() / 1024, 0, 'f', 1)
            << "\n";
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (isChild(arguments))
        return runChild(arguments);

    QStringList folders = arguments.mid(1);
    if (folders.isEmpty())
        folders = defaultFolders();
    for (const QString& folder : std::as_const(folders)) {
        for (const FileSize& size : kFileSizes) {
            if (!benchFile(folder, size))
                return 1;
        }
    }

    std::vector<unsigned char> data(size_t(64 * kMiB));
    QRandomGenerator(20261210).generate(reinterpret_cast<quint32*>(data.data()),
                                        reinterpret_cast<quint32*>(data.data() + data.size()));
    out << "\n"
        << QString("Aes::AesEncode in memory, 1024-byte calls: %1 MB/s").arg(aesRate(true, data), 0, 'f', 1) << "\n";
    out << QString("Aes::AesDecode in memory, 1024-byte calls: %1 MB/s").arg(aesRate(false, data), 0, 'f', 1) << "\n";
    if (!folders.isEmpty())
        benchMemory(folders.first());
    return 0;
}
