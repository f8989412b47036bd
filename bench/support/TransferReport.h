#pragma once

#include <QString>

#include <functional>
#include <vector>

class TransferRounds;

// The benchmarks' table of transfers: throughput in MB/s (10^6 bytes per
// second), CPU seconds per GiB of the client and of the server, and the
// client beside curl doing the same transfer in the same rounds. Each ratio
// is taken within a round, where the two took turns, and printed as the
// minimum, median and maximum over the rounds.
namespace TransferReport {

double median(std::vector<double> values);

struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;
};
// ratio(i) for each round i.
Spread spreadOf(size_t rounds, const std::function<double(size_t round)>& ratio);
// "0.93/0.95/0.97", and the goal beside it when there is one.
QString spreadText(const Spread& spread, double goal = 0);

// The machine's load, as /proc/loadavg gives it (1, 5 and 15 minutes).
QString loadAverage();

void printHeading(const char* transfer, qint64 bytes, int rounds);
// `curl` is null for curl's own row; `curlStart` holds what starting curl
// costs, for the ratio to curl's transfer alone. A goal, when not 0, is
// printed beside the speed ratio.
void printRow(const TransferRounds& rounds, qint64 bytes, const TransferRounds* curl, const TransferRounds& curlStart,
              double speedGoal = 0);

} // namespace TransferReport
