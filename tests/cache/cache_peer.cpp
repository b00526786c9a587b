// Test helper: another process of the program, with the cache worker on DATABASE, driven one
// line at a time on standard input; each line is answered with one line on standard output:
//   ping      "open", or the message of the failure that keeps the cache closed
//   put KEY   stores the entry KEY (kind "k", value 1) in scope "s": "ok" or the error's message
//   get KEY   the stored value of KEY in scope "s", "none", or the error's message
// At the end of its input it ends, and every file it held is closed.
#include <orvane_cache/worker.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <vector>

using namespace orvane_cache;

namespace {

// Runs `operation` on the worker and waits for its answer line.
template <class T, class Operation, class Say>
std::string answer(const Cache& cache, Operation operation, Say say) {
    std::promise<std::string> line;
    auto said = line.get_future();
    cache.run<T>(std::move(operation), [&line, say](Result<T> result) {
        line.set_value(result ? say(*result) : result.error().message());
    });
    return said.get();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cache_peer DATABASE\n");
        return 2;
    }
    Cache cache = Cache::spawn(std::filesystem::path(argv[1]), CacheLimits{300, 40, 4});
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string key = space == std::string::npos ? "" : line.substr(space + 1);
        std::string said;
        if (command == "ping") {
            said = answer<bool>(
                cache, [](Store&) -> Result<bool> { return true; },
                [](bool) { return std::string("open"); });
        } else if (command == "put") {
            said = answer<bool>(
                cache,
                [key](Store& store) -> Result<bool> {
                    std::vector<PutEntry> entries{{"k", key, fw::Json(1)}};
                    auto done = store.put("s", entries);
                    if (!done)
                        return std::unexpected(done.error());
                    return true;
                },
                [](bool) { return std::string("ok"); });
        } else if (command == "get") {
            said = answer<std::vector<Entry>>(
                cache,
                [key](Store& store) { return store.get("s", "k", std::vector<std::string>{key}); },
                [](const std::vector<Entry>& found) {
                    return found.empty() ? std::string("none") : found.front().value;
                });
        } else {
            said = "unknown command " + command;
        }
        std::cout << said << std::endl;
    }
    // Gone at once, without waiting for the worker: the tests wait for this to close the files.
    std::_Exit(0);
}
