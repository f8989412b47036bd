#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// How a benchmark's figure varies over its rounds: the least, the median and the
// greatest value. Ratios are taken round by round (our figure over the baseline's of
// the same round), then spread, so a busy moment of the machine hits both alike.
struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;

    static Spread of(std::vector<double> values)
    {
        if (values.empty())
            return {};
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        const double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
        return {values.front(), median, values.back()};
    }

    // Our figure of each round divided by the baseline's of the same round.
    static Spread ofRatios(const std::vector<double>& ours, const std::vector<double>& baseline)
    {
        std::vector<double> ratios;
        for (size_t round = 0; round < ours.size() && round < baseline.size(); ++round)
            ratios.push_back(ours[round] / baseline[round]);
        return of(ratios);
    }

    // "min / median / max", each with the given number of decimals.
    std::string text(int decimals) const
    {
        char line[96];
        std::snprintf(line, sizeof line, "%.*f / %.*f / %.*f", decimals, min, decimals, median, decimals, max);
        return line;
    }
};
