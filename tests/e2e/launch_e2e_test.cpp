// Two launches of the program at the same moment on an empty home: one shows the window and keeps
// every cache write of its page; the other hands its launch over before it has opened a file of
// the program's, asked the Secret Service for anything or started the cache's thread. Both run
// under strace (file opens and thread names) while dbus-monitor watches the session bus.
#include <e2e/session.hpp>
#include <eventually.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace {

using namespace std::chrono_literals;
using test_wait::eventually;

// The paths a trace shows opened (or tried), with the lines that opened them.
std::vector<std::pair<std::string, std::string>> opened_paths(const std::filesystem::path& trace) {
    static const std::regex open_call(R"re(\bopen(at)?\((AT_FDCWD, )?"([^"]*)")re");
    std::vector<std::pair<std::string, std::string>> paths;
    std::ifstream in(trace);
    std::string line;
    std::smatch found;
    while (std::getline(in, line))
        if (std::regex_search(line, found, open_call))
            paths.emplace_back(found[3], line);
    return paths;
}

// The names that the traced process gave its threads.
std::set<std::string> thread_names(const std::filesystem::path& trace) {
    static const std::regex naming(R"re(prctl\(PR_SET_NAME, "([^"]*)")re");
    std::set<std::string> names;
    std::ifstream in(trace);
    std::string line;
    std::smatch found;
    while (std::getline(in, line))
        if (std::regex_search(line, found, naming))
            names.insert(found[1]);
    return names;
}

// The bus names that called the Secret Service (on its objects: the calls go to its unique
// name), and the sender of the hand-over (org.gtk.Application.CommandLine), from dbus-monitor's
// log.
struct BusCalls {
    std::set<std::string> secret_service_callers;
    std::set<std::string> hand_over_senders;
};

BusCalls bus_calls(const std::filesystem::path& log) {
    static const std::regex call(
        R"re(^method call .* sender=(\S+) -> destination=\S+ serial=\d+ path=([^;]+);.*)re");
    BusCalls calls;
    std::ifstream in(log);
    std::string line;
    std::smatch found;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, found, call))
            continue;
        const std::string path = found[2];
        if (path == "/org/freedesktop/secrets" || path.starts_with("/org/freedesktop/secrets/"))
            calls.secret_service_callers.insert(found[1]);
        if (line.find("interface=org.gtk.Application; member=CommandLine") != std::string::npos)
            calls.hand_over_senders.insert(found[1]);
    }
    return calls;
}

bool starts_with_path(const std::string& path, const std::filesystem::path& folder) {
    const std::string prefix = folder.string() + "/";
    return path == folder.string() || path.starts_with(prefix);
}

TEST(LaunchEndToEnd, OfTwoLaunchesAtOnceOneKeepsEveryWriteAndTheOtherTouchesNothing) {
    auto started = e2e::Session::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& session = **started;
    const auto root = session.desktop().root();
    const std::filesystem::path program = E2E_PROGRAM;

    auto daemon = session.start_keyring();
    ASSERT_TRUE(daemon.has_value()) << daemon.error();
    ASSERT_TRUE(eventually(
        [&] {
            auto ran = e2e::run_to_end(
                {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                 "/org/freedesktop/secrets", "--method", "org.freedesktop.DBus.Peer.Ping"},
                session.desktop().environment(), root, 10s);
            return ran && ran->status == 0;
        },
        20s))
        << "the Secret Service did not start";

    e2e::SpawnOptions monitor;
    monitor.argv = {"dbus-monitor", "--session",
                    "type='method_call',path_namespace='/org/freedesktop/secrets'",
                    "type='method_call',interface='org.gtk.Application'"};
    monitor.env = session.desktop().environment();
    monitor.stdout_file = root / "monitor.log";
    auto monitoring = e2e::ChildProcess::spawn(monitor);
    ASSERT_TRUE(monitoring.has_value()) << monitoring.error();
    // The monitor prints its own name first once it is listening.
    ASSERT_TRUE(eventually(
        [&] {
            return e2e::read_text(monitor.stdout_file).find("NameAcquired") != std::string::npos;
        },
        20s));

    // Both launches at once, each under strace.
    const auto env = session.program_environment();
    std::array<e2e::ChildProcess, 2> launches;
    std::array<std::filesystem::path, 2> traces{root / "trace-0", root / "trace-1"};
    for (std::size_t i = 0; i < 2; ++i) {
        auto launched = e2e::ChildProcess::spawn(
            {{"strace", "-f", "--seccomp-bpf", "-s", "4096", "-e", "trace=open,openat,prctl", "-o",
              traces[i].string(), program.string()},
             env,
             root / ("launch-" + std::to_string(i) + ".out"),
             root / ("launch-" + std::to_string(i) + ".err"),
             -1,
             true});
        ASSERT_TRUE(launched.has_value()) << launched.error();
        launches[i] = std::move(*launched);
    }
    // One of them hands over and ends with success; the other shows the page.
    ASSERT_TRUE(eventually([&] { return !launches[0].running() || !launches[1].running(); }, 60s));
    const std::size_t second = launches[0].running() ? 1 : 0;
    const std::size_t first = 1 - second;
    EXPECT_EQ(launches[second].wait(5s), 0);
    ASSERT_TRUE(launches[first].running())
        << e2e::read_text(root / "launch-0.err") << e2e::read_text(root / "launch-1.err");
    auto ready = session.page().wait_ready(60s);
    ASSERT_TRUE(ready.has_value()) << ready.error();

    // The page writes one conversation per call and reads each back.
    auto written = session.page().run(R"JS(
        const ipc = window.__ORVANE_IPC__;
        for (let c = 1; c <= 30; c++) {
            const messages = [];
            for (let i = 1; i <= 5; i++) messages.push({ id: "c" + c + "m" + i, seq: i, body: "note " + i });
            await ipc.invoke("plugin:orvane-cache|put_timelines", { scope: "team", timelines: [
                { conv: "conv-" + c, messages: messages, has_more: false }] });
        }
        let found = 0;
        for (let c = 1; c <= 30; c++) {
            const tail = await ipc.invoke("plugin:orvane-cache|tail", { scope: "team", conv: "conv-" + c });
            if (tail && tail.messages.length === 5) found++;
        }
        return found;)JS",
                                      60s);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, 30);
    launches[first].terminate();
    monitoring->terminate();

    // The launch that handed over opened nothing of the program's or the user's: nothing in the
    // home folder (the program's data folder and cache are there) or the XDG folders.
    const std::vector<std::filesystem::path> private_folders{
        session.desktop().home(), root / "config", root / "data", root / "cache"};
    for (const auto& [path, line] : opened_paths(traces[second]))
        for (const auto& folder : private_folders)
            EXPECT_FALSE(starts_with_path(path, folder)) << line;
    EXPECT_FALSE(thread_names(traces[second]).contains("orvane-cache"));
    // The same trace of the other launch shows its cache: what is looked for would be seen.
    const auto database = session.desktop().home() / "Library" / "Application Support" /
                          E2E_IDENTIFIER / "cache" / "chat.sqlite3";
    bool opened_database = false;
    for (const auto& [path, line] : opened_paths(traces[first]))
        opened_database = opened_database || path == database.string();
    EXPECT_TRUE(opened_database);
    EXPECT_TRUE(thread_names(traces[first]).contains("orvane-cache"));

    // On the bus: the launch that handed over never called the Secret Service; the one that shows
    // the window did (it reads the stored sign-in at start).
    const BusCalls calls = bus_calls(monitor.stdout_file);
    ASSERT_EQ(calls.hand_over_senders.size(), 1u) << e2e::read_text(monitor.stdout_file);
    const std::string& handing_over = *calls.hand_over_senders.begin();
    EXPECT_FALSE(calls.secret_service_callers.contains(handing_over))
        << e2e::read_text(monitor.stdout_file);
    EXPECT_EQ(calls.secret_service_callers.size(), 1u) << e2e::read_text(monitor.stdout_file);

    // Every write is in the file the next launch opens.
    ASSERT_TRUE(launches[first].wait(10s).has_value());
    ASSERT_TRUE(session.launch(program).has_value());
    auto kept = session.page().run(R"JS(
        let found = 0;
        for (let c = 1; c <= 30; c++) {
            const tail = await window.__ORVANE_IPC__.invoke("plugin:orvane-cache|tail",
                { scope: "team", conv: "conv-" + c });
            if (tail && tail.messages.length === 5) found++;
        }
        return found;)JS");
    ASSERT_TRUE(kept.has_value()) << kept.error() << session.stderr_text();
    EXPECT_EQ(*kept, 30);
}

} // namespace
