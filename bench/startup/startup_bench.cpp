// Start-up and memory, our program against a bare WebKitGTK program that loads the same page from
// a custom scheme: process start to the test page's first report to the control server, in
// alternating rounds, and the proportional set size of the program and its WebKit processes 15 s
// after the page is ready, with both programs running side by side.
#include <bench_summary.hpp>
#include <e2e/session.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Program {
    std::string path;
    std::vector<std::string> args;
};

// `pid` and every process descended from it.
std::set<int> process_tree(int pid) {
    std::map<int, std::vector<int>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            children[parent].push_back(std::stoi(name));
    }
    std::set<int> tree{pid};
    std::vector<int> open{pid};
    while (!open.empty()) {
        const int next = open.back();
        open.pop_back();
        for (int child : children[next])
            if (tree.insert(child).second)
                open.push_back(child);
    }
    return tree;
}

// The summed "Pss:" of smaps_rollup over `pid`'s process tree, in megabytes.
std::expected<double, std::string> tree_pss_mb(int pid) {
    double kilobytes = 0;
    int read = 0;
    for (int member : process_tree(pid)) {
        std::ifstream rollup("/proc/" + std::to_string(member) + "/smaps_rollup");
        std::string key;
        long value = 0;
        while (rollup >> key) {
            if (key == "Pss:" && rollup >> value) {
                kilobytes += static_cast<double>(value);
                ++read;
                break;
            }
            rollup.ignore(1 << 20, '\n');
        }
    }
    if (read < 2)
        return std::unexpected("found " + std::to_string(read) +
                               " process(es) with a readable smaps_rollup under PID " +
                               std::to_string(pid) + "; the program and its web process expected");
    return kilobytes / 1024;
}

// Each launch is a first start: the program's home is emptied after it ends.
void stop_and_forget(e2e::Session& session) {
    session.stop();
    std::error_code ignored;
    fs::remove_all(session.desktop().home(), ignored);
    fs::create_directories(session.desktop().home(), ignored);
}

// Milliseconds from process start to the page's ready report.
bench::Round startup(e2e::Session& session, Program program) {
    return [&session, program = std::move(program)]() -> std::expected<double, std::string> {
        const auto started = std::chrono::steady_clock::now();
        auto launched = session.launch(program.path, {}, program.args, true);
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - started;
        if (!launched) {
            stop_and_forget(session);
            return std::unexpected(launched.error());
        }
        stop_and_forget(session);
        return elapsed.count();
    };
}

// Megabytes of each program's process tree, 15 s after its page reported ready, both programs
// running at the same time. PSS splits a library's page among every process on the machine that
// maps it, so WebKit processes of other programs coming and going move a lone measurement by
// tens of megabytes; measured at the same moment, both sides see the same machine (and split
// the pages they share with each other alike). The round of ours measures both; bare's round
// answers what was measured with it.
std::pair<bench::Round, bench::Round> memory_together(e2e::Session& ours, Program our_program,
                                                      e2e::Session& bare, Program bare_program) {
    using Measured = std::expected<double, std::string>;
    auto bare_measured = std::make_shared<Measured>();
    bench::Round ours_round = [&ours, &bare, our_program, bare_program,
                               bare_measured]() -> Measured {
        auto stop_both = [&] {
            stop_and_forget(ours);
            stop_and_forget(bare);
        };
        auto ours_started = ours.launch(our_program.path, {}, our_program.args, false);
        auto bare_started = bare.launch(bare_program.path, {}, bare_program.args, false);
        for (auto* started : {&ours_started, &bare_started})
            if (!*started) {
                stop_both();
                return std::unexpected(started->error());
            }
        for (auto* session : {&ours, &bare})
            if (auto ready = session->page().wait_ready(60s); !ready) {
                stop_both();
                return std::unexpected(ready.error() +
                                       "; standard error: " + session->stderr_text());
            }
        std::this_thread::sleep_for(15s);
        auto our_pss = tree_pss_mb(ours.program_pid());
        *bare_measured = tree_pss_mb(bare.program_pid());
        stop_both();
        return our_pss;
    };
    bench::Round bare_round = [bare_measured]() -> Measured {
        return std::exchange(*bare_measured,
                             std::unexpected(std::string("measured only beside ours")));
    };
    return {std::move(ours_round), std::move(bare_round)};
}

} // namespace

int main(int argc, char** argv) {
    bench::Summary summary(argc, argv);
    auto ours = e2e::Session::start(false);
    auto bare = e2e::Session::start(false);
    if (!ours || !bare) {
        summary.fail("startup", ours ? bare.error() : ours.error());
        return summary.exit_code();
    }
    const Program our_program{ORVANE_PROGRAM, {}};
    const Program bare_program{BARE_PROGRAM, {WEB_DIR}};
    summary.compare("startup_to_page_ready_ms", "ms", startup(**ours, our_program),
                    startup(**bare, bare_program), 9);
    auto [our_memory, bare_memory] = memory_together(**ours, our_program, **bare, bare_program);
    summary.compare("memory_pss_15s_after_ready_mb", "MB", our_memory, bare_memory, 3);
    return summary.exit_code();
}
