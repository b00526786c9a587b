// Every benchmark's figures: ours and the bare baseline measured in alternating rounds, reported
// as the median of the per-round ratios with their spread, in the "RESULT" lines bench/run reads.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One round of one side: the value it measured (a time per operation, a rate, a size), or why
// it could not be measured.
using Round = std::function<std::expected<double, std::string>()>;

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The figures of one benchmark program. Used on the thread that runs the benchmarks.
class Summary {
  public:
    Summary() = default;
    // Figures named on the command line are the only ones measured (all of them by default).
    Summary(int argc, char** argv) : only_(argv + 1, argv + argc) {}

    // Whether `figure` is to be measured; a figure's set-up can be skipped when it is not.
    bool wanted(const std::string& figure) const {
        return only_.empty() || std::find(only_.begin(), only_.end(), figure) != only_.end();
    }

    // Runs one unrecorded round of each side, then `rounds` rounds of ours and bare in turn
    // (A B A B ...), so that load on the machine hits both alike; prints
    // "RESULT <figure> <ours><unit> <bare><unit> <median ratio> <lowest>-<highest>" with each
    // side's median value. A round that fails or measures nothing usable fails the figure.
    void compare(const std::string& figure, const char* unit, const Round& ours, const Round& bare,
                 int rounds = 9) {
        if (!wanted(figure))
            return;
        std::vector<double> mine, theirs, ratios;
        std::fprintf(stderr, "== %s (%d rounds)\n", figure.c_str(), rounds);
        for (int round = -1; round < rounds; ++round) {
            const auto a = measured(figure, "ours", ours);
            if (!a)
                return;
            const auto b = measured(figure, "bare", bare);
            if (!b)
                return;
            if (round < 0)
                continue; // warm-up: caches, allocators, the page's compiler
            mine.push_back(*a);
            theirs.push_back(*b);
            ratios.push_back(*a / *b);
            std::fprintf(stderr, "   round %d: ours %.3f%s bare %.3f%s ratio %.3f\n", round + 1, *a,
                         unit, *b, unit, *a / *b);
        }
        const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("RESULT %s %.3f%s %.3f%s %.2f %.2f-%.2f\n", figure.c_str(), median(mine), unit,
                    median(theirs), unit, median(ratios), *lowest, *highest);
        std::fflush(stdout);
    }

    // Records a figure that could not be measured; the program then ends in failure.
    void fail(const std::string& figure, const std::string& why) {
        std::fprintf(stderr, "FAILED %s: %s\n", figure.c_str(), why.c_str());
        ++failures_;
    }

    // The program's exit status: non-zero when any figure was not measured.
    int exit_code() const { return failures_ == 0 ? 0 : 1; }

  private:
    std::expected<double, std::string> measured(const std::string& figure, const char* side,
                                                const Round& round) {
        std::expected<double, std::string> value;
        try {
            value = round();
        } catch (const std::exception& error) {
            value = std::unexpected(std::string(error.what()));
        }
        if (value && (!std::isfinite(*value) || *value <= 0))
            value = std::unexpected("measured " + std::to_string(*value));
        if (!value)
            fail(figure, std::string(side) + ": " + value.error());
        return value;
    }

    std::vector<std::string> only_;
    int failures_ = 0;
};

// `round`, failed when `fault` names something that went wrong in the work it timed (an answer
// other than the one expected, say), so that no figure stands on work that did not happen.
inline Round checked(Round round, std::function<std::string()> fault) {
    return [round = std::move(round),
            fault = std::move(fault)]() mutable -> std::expected<double, std::string> {
        auto time = round();
        if (auto what = fault(); time && !what.empty())
            return std::unexpected(std::move(what));
        return time;
    };
}

// A round that runs `operation` as often as fills about `seconds` (counted once, on the first
// call) and answers the time of one run in units of `per_second` (1e6: microseconds).
inline Round timed(std::function<void()> operation, double per_second, double seconds = 0.2) {
    return [operation = std::move(operation), per_second, seconds,
            count = std::int64_t{0}]() mutable -> std::expected<double, std::string> {
        using clock = std::chrono::steady_clock;
        if (count == 0) {
            // Calibration: double the count until one batch takes a tenth of a round.
            count = 1;
            for (;;) {
                const auto start = clock::now();
                for (std::int64_t i = 0; i < count; ++i)
                    operation();
                const std::chrono::duration<double> spent = clock::now() - start;
                if (spent.count() >= seconds / 10) {
                    count = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::llround(
                                                          count * seconds / spent.count())));
                    break;
                }
                count *= 2;
            }
        }
        const auto start = clock::now();
        for (std::int64_t i = 0; i < count; ++i)
            operation();
        benchmark::ClobberMemory();
        const std::chrono::duration<double> spent = clock::now() - start;
        return spent.count() / static_cast<double>(count) * per_second;
    };
}

inline constexpr double MILLISECONDS = 1e3;
inline constexpr double MICROSECONDS = 1e6;
inline constexpr double NANOSECONDS = 1e9;

} // namespace bench
