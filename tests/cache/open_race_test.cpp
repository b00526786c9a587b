// Processes opening one cache file at the same moment, as launches without a primary instance
// do, and writing right away: a new file (the schema is made once), and a file that must be
// replaced (damaged, or from a newer build: it is replaced once, by one of them). Every write of
// each is in the file afterwards.
#include "cache_fixture.hpp"
#include "piped_child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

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

// How the writers of one race go about it.
struct Pace {
    int writes = WRITES; // by each writer, one transaction each
    int read_delay = 0;  // milliseconds added to every read of SQLite's (a slow disk)
};

Writer start_writer(const fs::path& database, const std::string& key, Pace pace) {
    std::vector<std::string> argv = {OPEN_RACE_WRITER_PATH, database.string(), key,
                                     std::to_string(pace.writes)};
    if (pace.read_delay > 0)
        argv.push_back(std::to_string(pace.read_delay));
    const PipedChild child = start_piped(std::move(argv));
    return Writer{child.pid, child.to, child.from};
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

// How many writes the writer's answer says were done: all of them for "ok...", those before the
// one it names for "write N: ...", none when the open failed.
int writes_acknowledged(const std::string& answer, int writes) {
    if (answer.starts_with("ok"))
        return writes;
    if (answer.starts_with("write "))
        return std::stoi(answer.substr(6));
    return 0;
}

// The SQL list of the keys KEY-0 ... KEY-(count-1), after an empty key that no writer uses.
std::string key_list(const std::string& key, int count) {
    std::string list = "''";
    for (int i = 0; i < count; ++i)
        list += ",'" + key + "-" + std::to_string(i) + "'";
    return list;
}

// Starts `writers` processes on `database`, releases them together and checks that each
// answered "ok" and that every write it was answered as done is in the file.
void race(const fs::path& database, int writers, Pace pace = {}) {
    std::vector<std::string> keys;
    std::vector<Writer> started;
    for (int i = 0; i < writers; ++i) {
        keys.push_back("writer" + std::to_string(i));
        started.push_back(start_writer(database, keys.back(), pace));
    }
    for (const auto& writer : started)
        await_ready(writer);
    // All are waiting on their input now; closing it lets them go together.
    for (const auto& writer : started)
        close(writer.release);
    std::vector<int> acknowledged;
    for (int i = 0; i < writers; ++i) {
        const std::string answer = finish_writer(started[i]);
        EXPECT_EQ(answer, "ok") << keys[i];
        acknowledged.push_back(writes_acknowledged(answer, pace.writes));
    }
    RawDb raw(database);
    // Above all, no write that was answered as done is missing.
    for (int i = 0; i < writers; ++i)
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM kv WHERE key IN (" +
                              key_list(keys[i], acknowledged[i]) + ")"),
                  acknowledged[i])
            << keys[i] << " lost writes that were answered as done";
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 1);
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// A file of random bytes in place of the database, with a -wal and a -shm of noise.
void write_noise(const fs::path& database) {
    std::mt19937 random(3);
    std::string noise(16384, '\0');
    for (auto& c : noise)
        c = static_cast<char>(random());
    write_bytes(database, noise);
    write_bytes(database.string() + "-wal", noise);
    write_bytes(database.string() + "-shm", noise.substr(0, 32768 / 4));
}

// A WAL database of a newer build (user_version 2) with rows of its own.
void write_newer(const fs::path& database) {
    RawDb raw(database);
    raw.exec("PRAGMA journal_mode = WAL");
    raw.exec("CREATE TABLE newer (x)");
    raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
             "INSERT INTO newer SELECT randomblob(200) FROM n");
    raw.exec("PRAGMA user_version = 2");
}

} // namespace

TEST(OpenRace, TwoProcessesOpeningANewFileAtOnceBothKeepTheirWrite) {
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        race(dir / "cache" / "chat.sqlite3", 2);
        if (HasFailure())
            return;
    }
}

// The file is replaced while the others wait: none of them writes into a file that is deleted
// afterwards, or deletes the file another has begun to write.
TEST(OpenRace, ProcessesReplacingAnUnusableFileAtOnceAllKeepTheirWrites) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        int writers;
    };
    const Case cases[] = {
        {"damaged, two processes", write_noise, 2},
        {"damaged, three processes", write_noise, 3},
        {"newer build, two processes", write_newer, 2},
        {"newer build, three processes", write_newer, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            TempDir dir;
            auto database = dir / "cache" / "chat.sqlite3";
            fs::create_directories(database.parent_path());
            c.prepare(database);
            race(database, c.writers);
            if (HasFailure())
                break;
        }
    }
}

// On a slow disk, judging the file takes a while. Those that found it unusable wait for the
// exclusive lock together: one of them replaces the file and the others open the new one, and
// none of them fails its open because the others keep the file open while they judge it.
TEST(OpenRace, ProcessesFindingAFileUnusableOnASlowDiskOpenTheOneReplacement) {
    constexpr int SLOW_ROUNDS = 8;
    for (int round = 0; round < SLOW_ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        auto database = dir / "cache" / "chat.sqlite3";
        fs::create_directories(database.parent_path());
        write_noise(database);
        race(database, 4, Pace{.writes = 5, .read_delay = 20});
        if (HasFailure())
            return;
    }
}
