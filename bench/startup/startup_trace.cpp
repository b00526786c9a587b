// Profiling aid for start-up: launches our program and the bare baseline in turn on one private
// desktop, each under a given wrapper command (strace, perf, ltrace...), and waits for the page's
// ready report. "{side}" ("ours" or "bare") and "{round}" in the wrapper's words are replaced, so
// each launch can write its own trace file.
// Usage: startup-trace ROUNDS [WRAPPER WORDS...]
#include <e2e/session.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string replaced(std::string word, const std::string& side, int round) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{side}", side}, {"{round}", std::to_string(round)}})
        for (auto at = word.find(key); at != std::string::npos; at = word.find(key))
            word.replace(at, key.size(), value);
    return word;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup-trace ROUNDS [WRAPPER WORDS...]\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::vector<std::string> wrapper(argv + 2, argv + argc);
    auto session = e2e::Session::start(false);
    if (!session) {
        std::fprintf(stderr, "startup-trace: %s\n", session.error().c_str());
        return 1;
    }
    struct Side {
        std::string name;
        std::vector<std::string> command;
    };
    const Side sides[] = {{"ours", {ORVANE_PROGRAM}}, {"bare", {BARE_PROGRAM, WEB_DIR}}};
    // Round -1 is an unwrapped warm-up: the first GTK program on a display pays for probing GL
    // (GDK keeps the result on the root window), and the file caches fill.
    for (int round = -1; round < rounds; ++round) {
        for (const auto& side : sides) {
            std::vector<std::string> words;
            if (round >= 0)
                for (const auto& word : wrapper)
                    words.push_back(replaced(word, side.name, round));
            words.insert(words.end(), side.command.begin(), side.command.end());
            const std::vector<std::string> args(words.begin() + 1, words.end());
            const auto started = std::chrono::steady_clock::now();
            auto launched = (*session)->launch(words.front(), {}, args, true);
            const std::chrono::duration<double, std::milli> elapsed =
                std::chrono::steady_clock::now() - started;
            if (!launched) {
                std::fprintf(stderr, "startup-trace: %s: %s\n", side.name.c_str(),
                             launched.error().c_str());
                return 1;
            }
            std::printf(
                "round %d %s ready after %.1f ms (launched at %.3f)\n", round, side.name.c_str(),
                elapsed.count(),
                std::chrono::duration<double, std::milli>(started.time_since_epoch()).count());
            std::fflush(stdout);
            std::this_thread::sleep_for(500ms);
            (*session)->stop();
            std::error_code ignored;
            std::filesystem::remove_all((*session)->desktop().home(), ignored);
            std::filesystem::create_directories((*session)->desktop().home(), ignored);
        }
    }
    // What the programs wrote on standard error, for timing lines a profiling build may add.
    std::fputs((*session)->stderr_text().c_str(), stdout);
    return 0;
}
