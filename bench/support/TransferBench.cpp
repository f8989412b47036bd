/*
 * Parses the benchmark's options and sets up the fixture. It then runs rounds in which curl and
 * the client take turns at each transfer against the fixture's loopback server, and each side is
 * recorded in its own TransferRounds. Every round does, in order, the whole upload, the download
 * of the client's whole upload, the upload in parts and a lone curl listing, and the first failure
 * ends the rounds. The stored objects and downloaded files are compared with the source before any
 * table is printed, so a fast but wrong transfer gives exit status 1 and no figures.
 */
#include "TransferBench.h"

#include "CurlSequence.h"
#include "TransferReport.h"
#include "TransferRounds.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

TransferBench::TransferBench(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"size-mib", "Object size in MiB.", "n", "256"});
    parser.addOption({"rounds", "Rounds; each figure is their median, each ratio their spread.", "n", "5"});
    parser.process(app);
    // The option is read in MiB and kept in bytes: the default 256 gives 268435456 bytes, and a
    // value that does not parse gives 0.
    size_ = parser.value("size-mib").toLongLong() * 1024 * 1024;
    // At least one round, so every median and spread has a value; a non-number or 0 becomes 1.
    rounds_ = qMax(1, parser.value("rounds").toInt());
    std::printf("load average at the start: %s\n", qPrintable(TransferReport::loadAverage()));
}

bool TransferBench::setUp()
{
    if (fixture_.setUp(size_))
        return true;
    std::fprintf(stderr, "set-up failed: %s\n", qPrintable(fixture_.errorString()));
    return false;
}

int TransferBench::run(const Client& client)
{
    std::printf("\ntransfers against the loopback server at %s\n", qPrintable(fixture_.endpoint()));
    // Each transfer gets a pair of recorders. curl counts the CPU of its child processes and the
    // client that of this process, while curlStart records a listing alone, whose cost the report
    // takes off curl's.
    TransferRounds curlUp("curl", TransferRounds::ChildProcesses);
    TransferRounds clientUp(client.uploadName, TransferRounds::ThisProcess);
    TransferRounds curlDown("curl", TransferRounds::ChildProcesses);
    TransferRounds clientDown(client.downloadName, TransferRounds::ThisProcess);
    TransferRounds curlParts("curl", TransferRounds::ChildProcesses);
    TransferRounds clientParts(client.partsName, TransferRounds::ThisProcess);
    TransferRounds curlStart("curl", TransferRounds::ChildProcesses);
    const QString curlTarget = fixture_.filePath("curl-download.bin");
    const QString clientTarget = fixture_.filePath("client-download.bin");
    LoopbackServer& server = fixture_.server();
    bool ok = true;
    // The first failure stops the loop, and the && chains keep a failed step from running the
    // steps after it in the same round.
    for (int round = 0; ok && round < rounds_; ++round) {
        // Each curl command is built before its run, so building it stays outside the measured
        // transfer.
        const QString whole = fixture_.curlUpload("bench/curl-whole.bin");
        ok = curlUp.run(server, [&] { return CurlSequence::run(whole); })
             && clientUp.run(server, [&] { return client.uploadWhole("bench/client-whole.bin"); });
        // Both into new files.
        const QString download = fixture_.curlDownload("bench/client-whole.bin", curlTarget);
        QFile::remove(clientTarget);
        ok = ok && curlDown.run(server, [&] { return CurlSequence::run(download); })
             && clientDown.run(server, [&] { return client.download("bench/client-whole.bin", clientTarget); });
        const QString inParts = fixture_.curlUploadInParts("bench/curl-parts.bin");
        ok = ok && curlParts.run(server, [&] { return CurlSequence::run(inParts); })
             && clientParts.run(server, [&] { return client.uploadInParts("bench/client-parts.bin"); });
        // A listing request moves almost no data, so its CPU stands for what starting one curl
        // process costs in this round.
        const QString listing = fixture_.curlListing("bench/client-whole.bin");
        ok = ok && curlStart.run(server, [&] { return CurlSequence::run(listing); });
    }
    // Checked once, after all rounds; the rounds reuse the same keys and targets, so this checks
    // what the last round left.
    ok = ok && fixture_.holdsSource("bench/curl-whole.bin") && fixture_.holdsSource("bench/client-whole.bin")
         && fixture_.holdsSource("bench/curl-parts.bin") && fixture_.holdsSource("bench/client-parts.bin")
         && fixture_.isSourceCopy(curlTarget) && fixture_.isSourceCopy(clientTarget);
    if (!ok) {
        std::fprintf(stderr, "a transfer failed or stored other content\n");
        return 1;
    }

    TransferReport::printHeading("download", size_, rounds_);
    // curl's own rows pass no curl, so their ratio columns stay blank; only the download row
    // carries the client's goal.
    TransferReport::printRow(curlDown, size_, nullptr, curlStart);
    TransferReport::printRow(clientDown, size_, &curlDown, curlStart, client.downloadGoal);
    TransferReport::printHeading("upload whole", size_, rounds_);
    TransferReport::printRow(curlUp, size_, nullptr, curlStart);
    TransferReport::printRow(clientUp, size_, &curlUp, curlStart);
    const QString parts =
        QStringLiteral("upload in %1 parts of %2 bytes").arg(fixture_.partCount()).arg(TransferFixture::kPartSize);
    TransferReport::printHeading(qPrintable(parts), size_, rounds_);
    TransferReport::printRow(curlParts, size_, nullptr, curlStart);
    TransferReport::printRow(clientParts, size_, &curlParts, curlStart);
    // Medians over the rounds of the listing's CPU and wall-clock time, shown in milliseconds.
    std::printf("\nEach curl row includes starting curl: one curl process with one listing request takes %.1f ms "
                "CPU (%.1f ms in all); CPU/curl-start sets the client beside curl's CPU less that of the same round.\n",
                TransferReport::median(curlStart.cpuSeconds()) * 1e3,
                TransferReport::median(curlStart.seconds()) * 1e3);
    std::printf("load average at the end: %s\n", qPrintable(TransferReport::loadAverage()));
    return 0;
}
