// Crash consistency: a writer process is killed at random points, many times over one file;
// afterwards the database is intact, every acknowledged write is there and no write is half
// applied.
#include "cache_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>

extern char** environ;

using namespace cache_test;

namespace {

constexpr int RUNS = 40;
constexpr int CONVERSATIONS = 5;
constexpr int MESSAGES = 20;

struct Acknowledged {
    std::set<long> timelines;
    std::set<long> entries;
};

// Starts the writer, reads its acknowledgements until `lifetime` has passed, then kills it.
Acknowledged run_writer_once(const fs::path& database, long first,
                             std::chrono::milliseconds lifetime) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string program = CRASH_WRITER_PATH;
    std::string db = database.string();
    std::string start = std::to_string(first);
    char* argv[] = {program.data(), db.data(), start.data(), nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0)
        throw std::runtime_error("cannot start the writer");

    std::string output;
    auto deadline = std::chrono::steady_clock::now() + lifetime;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        pollfd readable{pipe_fds[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        auto got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_fds[0]);

    // Only whole lines count: a line cut off by the kill was not fully reported.
    Acknowledged acked;
    std::istringstream lines(output.substr(0, output.rfind('\n') + 1));
    char kind = 0;
    long number = 0;
    while (lines >> kind >> number)
        (kind == 'T' ? acked.timelines : acked.entries).insert(number);
    return acked;
}

} // namespace

TEST(CrashConsistency, KilledWritersLeaveAnIntactDatabaseWithEveryAcknowledgedWrite) {
    TempDir dir;
    auto database = dir / "cache" / "chat.sqlite3";
    std::mt19937 random(20261217);
    // Instrumented builds start the writer several times slower: give it time to write.
#ifdef __SANITIZE_ADDRESS__
    std::uniform_int_distribution<int> lifetime_ms(150, 2000);
#else
    std::uniform_int_distribution<int> lifetime_ms(30, 400);
#endif
    std::set<long> all_entries;
    std::map<int, long> newest_timeline; // conversation -> newest acknowledged write
    int runs_with_writes = 0;

    for (int run = 0; run < RUNS; ++run) {
        auto acked = run_writer_once(database, run * 1'000'000L,
                                     std::chrono::milliseconds(lifetime_ms(random)));
        if (!acked.timelines.empty())
            ++runs_with_writes;
        all_entries.insert(acked.entries.begin(), acked.entries.end());
        for (long i : acked.timelines)
            newest_timeline[static_cast<int>(i % CONVERSATIONS)] = i;
        if (!fs::exists(database))
            continue;

        RawDb raw(database);
        ASSERT_EQ(raw.text("PRAGMA integrity_check"), "ok") << "run " << run;
        if (raw.integer("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'kv'") == 0) {
            ASSERT_TRUE(all_entries.empty() && newest_timeline.empty()) << "run " << run;
            continue;
        }
        std::set<long> stored;
        std::istringstream keys(
            raw.text("SELECT group_concat(key, ' ') FROM kv WHERE kind = 'ack'").value_or(""));
        for (long key = 0; keys >> key;)
            stored.insert(key);
        for (long i : all_entries)
            ASSERT_TRUE(stored.contains(i))
                << "acknowledged entry " << i << " is missing after run " << run;
        for (auto [conv, newest] : newest_timeline) {
            std::string where = "scope = 's' AND conv = 'c" + std::to_string(conv) + "'";
            // The conversation holds one whole write, at least as new as the last acknowledged.
            auto extra_w =
                raw.integer("SELECT json_extract(extra, '$.w') FROM convs WHERE " + where);
            EXPECT_GE(extra_w, newest) << "run " << run;
            EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM messages WHERE " + where), MESSAGES);
            EXPECT_EQ(raw.integer("SELECT COUNT(DISTINCT json_extract(body, '$.w')) FROM messages "
                                  "WHERE " +
                                  where),
                      1);
            EXPECT_EQ(raw.integer("SELECT json_extract(body, '$.w') FROM messages WHERE " + where),
                      extra_w);
        }
    }
    // The runs must have written something, else the test shows nothing.
    EXPECT_GT(runs_with_writes, RUNS / 2);
    EXPECT_GT(all_entries.size(), 10u);
}
