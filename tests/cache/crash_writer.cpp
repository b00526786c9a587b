// Test helper for the crash test: writes to a cache database through the worker, one command
// after another, and reports on standard output each write that was acknowledged.
#include <orvane_cache/worker.hpp>

#include <cstdio>
#include <future>
#include <string>

using namespace orvane_cache;

namespace {

constexpr int CONVERSATIONS = 5;
constexpr int MESSAGES = 20;

template <class Operation> bool run_and_wait(const Cache& cache, Operation operation) {
    std::promise<bool> promise;
    auto future = promise.get_future();
    cache.run<int>(std::move(operation),
                   [&promise](Result<int> result) { promise.set_value(result.has_value()); });
    return future.get();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_writer DATABASE FIRST\n");
        return 2;
    }
    Cache cache = Cache::spawn(std::string(argv[1]), CacheLimits{});
    for (long i = std::stol(argv[2]);; ++i) {
        // One timeline whose messages and extra all carry the write's number.
        fw::Json messages = fw::Json::array();
        for (int m = 0; m < MESSAGES; ++m)
            messages.push_back({{"id", std::to_string(m)}, {"seq", m}, {"w", i}});
        std::vector<TimelineIn> timelines{
            {"c" + std::to_string(i % CONVERSATIONS), messages, false, fw::Json{{"w", i}}}};
        if (!run_and_wait(cache, [&](Store& store) -> Result<int> {
                auto done = store.put_timelines("s", timelines);
                if (!done)
                    return std::unexpected(done.error());
                return 0;
            }))
            return 1;
        std::printf("T %ld\n", i);
        std::fflush(stdout);
        std::vector<PutEntry> entries{{"ack", std::to_string(i), fw::Json(i)}};
        if (!run_and_wait(cache, [&](Store& store) -> Result<int> {
                auto done = store.put("s", entries);
                if (!done)
                    return std::unexpected(done.error());
                return 0;
            }))
            return 1;
        std::printf("K %ld\n", i);
        std::fflush(stdout);
    }
}
