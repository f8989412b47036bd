/*
 * Reduces the per-round values of TransferRounds to the benchmark table and prints it in
 * fixed-width columns. median and spreadOf summarise values taken round by round, and printRow
 * converts each round's time into a rate or ratio before taking the median. A row's figures are
 * therefore medians of per-round values, not values computed from median times.
 */
#include "TransferReport.h"

#include "TransferRounds.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace TransferReport {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

} // namespace

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An odd count takes the middle value and an even count averages the two middle ones: {1, 4,
    // 2, 3} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Spread spreadOf(size_t rounds, const std::function<double(size_t round)>& ratio)
{
    std::vector<double> values;
    for (size_t round = 0; round < rounds; ++round)
        values.push_back(ratio(round));
    // Zero rounds give an all-zero spread instead of reading an empty range.
    if (values.empty())
        return Spread();
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    return {*least, median(values), *most};
}

QString spreadText(const Spread& spread, double goal)
{
    QString text = QString::asprintf("%.2f/%.2f/%.2f", spread.min, spread.median, spread.max);
    if (goal > 0)
        text += QString::asprintf(" (goal >= %.2f)", goal);
    return text;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // The third field ends at a space, so the newline that readLine keeps is not in the text.
    return QString::fromLatin1(file.readLine()).section(' ', 0, 2);
}

void printHeading(const char* transfer, qint64 bytes, int rounds)
{
    std::printf("\n%s, %lld MiB, %d rounds: MB/s and CPU the median, ratios min/median/max of the rounds\n", transfer,
                static_cast<long long>(bytes >> 20), rounds);
    std::printf("  %-28s %8s %10s  %-30s %-15s %-15s %17s\n", "", "MB/s", "CPU s/GiB", "speed/curl", "CPU/curl",
                "CPU/curl-start", "server CPU s/GiB");
}

void printRow(const TransferRounds& rounds, qint64 bytes, const TransferRounds* curl, const TransferRounds& curlStart,
              double speedGoal)
{
    const double gib = bytes / kGiB;
    const size_t count = rounds.seconds().size();
    const auto perRound = [&](const std::vector<double>& values, double scale) {
        std::vector<double> scaled;
        // Each round's value becomes scale / value. With scale bytes / 1e6, 268435456 bytes in 2 s
        // gives 134.2 MB/s, and the median is taken over these rates.
        for (double value : values)
            scaled.push_back(scale / value);
        return median(scaled);
    };
    std::printf("  %-28s %8.1f %10.3f  ", rounds.name(), perRound(rounds.seconds(), bytes / 1e6),
                median(rounds.cpuSeconds()) / gib);
    if (curl) {
        // The speed ratio is curl's time over the client's, so above 1 means the client was
        // faster. The CPU ratios are the client's over curl's, so below 1 means it used less. Each
        // ratio pairs the values of the same round i, and indexes curl's recorders by this row's
        // round count.
        const Spread speed = spreadOf(count, [&](size_t i) { return curl->seconds()[i] / rounds.seconds()[i]; });
        const Spread cpu = spreadOf(count, [&](size_t i) { return rounds.cpuSeconds()[i] / curl->cpuSeconds()[i]; });
        const Spread cpuLessStart = spreadOf(count, [&](size_t i) {
            // Taking off the listing's CPU of the same round leaves curl's transfer alone: client
            // 0.60 s against curl 0.50 s less a 0.10 s start gives 0.60 / 0.40 = 1.50.
            return rounds.cpuSeconds()[i] / (curl->cpuSeconds()[i] - curlStart.cpuSeconds()[i]);
        });
        std::printf("%-30s %-15s %-15s", qPrintable(spreadText(speed, speedGoal)), qPrintable(spreadText(cpu)),
                    qPrintable(spreadText(cpuLessStart)));
    } else {
        std::printf("%-30s %-15s %-15s", "", "", "");
    }
    // The server's CPU is printed for every row, curl's included, per GiB moved.
    std::printf(" %17.3f\n", median(rounds.serverCpuSeconds()) / gib);
}

} // namespace TransferReport
