// Two processes opening one new cache file at the same moment, as two first launches do, and
// writing right away: both open it, the schema is made once, and every write of each is in the
// file afterwards.
#include "cache_fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace cache_test;

namespace {

constexpr int ROUNDS = 40;
constexpr int WRITES = 50; // by each writer, one transaction each

// One started writer: its process, the pipe that releases it and the pipe it answers on.
struct Writer {
    pid_t pid = 0;
    int release = -1;
    int answer = -1;
};

Writer start_writer(const fs::path& database, const std::string& key) {
    int release[2];
    int answer[2];
    // Closed on exec: a twin started later must not hold this writer's release pipe open.
    if (pipe2(release, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, release[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
    std::string program = OPEN_RACE_WRITER_PATH;
    std::string db = database.string();
    std::string name = key;
    std::string count = std::to_string(WRITES);
    char* argv[] = {program.data(), db.data(), name.data(), count.data(), nullptr};
    Writer writer;
    int spawned = posix_spawn(&writer.pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(release[0]);
    close(answer[1]);
    if (spawned != 0)
        throw std::runtime_error("cannot start the writer");
    writer.release = release[1];
    writer.answer = answer[0];
    return writer;
}

// Waits until the writer has started and waits for its release.
void await_ready(const Writer& writer) {
    std::string line;
    char c = 0;
    while (read(writer.answer, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    if (line != "ready")
        throw std::runtime_error("the writer did not start: " + line);
}

// Waits for the writer to end; its answer without the line break.
std::string finish_writer(const Writer& writer) {
    std::string output;
    char buffer[512];
    for (ssize_t got; (got = read(writer.answer, buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(got));
    close(writer.answer);
    int status = 0;
    waitpid(writer.pid, &status, 0);
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

} // namespace

TEST(OpenRace, TwoProcessesOpeningANewFileAtOnceBothKeepTheirWrite) {
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        auto database = dir / "cache" / "chat.sqlite3";
        Writer first = start_writer(database, "first");
        Writer second = start_writer(database, "second");
        await_ready(first);
        await_ready(second);
        // Both are waiting on their input now; closing it lets them go together.
        close(first.release);
        close(second.release);
        EXPECT_EQ(finish_writer(first), "ok");
        EXPECT_EQ(finish_writer(second), "ok");
        RawDb raw(database);
        for (const char* writer : {"first", "second"})
            EXPECT_EQ(raw.integer(std::string("SELECT COUNT(*) FROM kv WHERE key LIKE '") + writer +
                                  "-%'"),
                      WRITES)
                << writer;
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 1);
        EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
        if (HasFailure())
            return;
    }
}
