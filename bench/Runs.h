#pragma once

// The benchmarks that start whole processes or fresh program directories count their own runs:
// "NAME [RUNS]". bench/run hands every benchmark the same arguments, so Google Benchmark's own
// (--benchmark_...) are passed over here.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

inline int runsFromArguments(int argc, char **argv, int fallback)
{
    int runs = fallback;
    for (int n = 1; n < argc; ++n) {
        if (std::strncmp(argv[n], "--benchmark_", 12) == 0)
            continue;
        char *end = nullptr;
        const long value = std::strtol(argv[n], &end, 10);
        if (*end != '\0' || value < 1 || value > 1000) {
            std::fprintf(stderr, "usage: %s [RUNS]\n", argv[0]);
            std::exit(2);
        }
        runs = int(value);
    }
    return runs;
}

// Lines printed as they come, also into bench/run's pipe, for the programs whose runs take minutes.
inline void printEachLineAtOnce()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
