// Timing helpers shared by the perftests: a bounded number of rounds, the median reported.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace brackle::perf {

// Runs work `rounds` times and returns the median wall time in milliseconds.
inline double medianMs(int rounds, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Prints one with/without line.
inline void report(const char* what, double with, double without) {
    std::printf("%-44s with %8.2f ms   without %8.2f ms   %5.2fx\n", what, with, without, without / with);
}

}  // namespace brackle::perf
