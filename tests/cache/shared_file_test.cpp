// One cache file shared by processes of the program: a read while another process writes, a
// lock file or database that another hand deletes or replaces while a process has it open, a
// lock name that is no regular file, and damage found while another process keeps the file open.
#include "cache_fixture.hpp"
#include "piped_child.hpp"

#include <orvane_cache/worker.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace cache_test;

namespace {

// Long enough for any answer that comes at all; what never comes is a hang.
constexpr int NO_ANSWER_AFTER_MS = 20000;

// Another process of the program with the cache open on one file (see cache_peer.cpp), asked
// one line at a time.
class Peer {
  public:
    explicit Peer(const fs::path& database) {
        const PipedChild child = start_piped({CACHE_PEER_PATH, database.string()});
        pid_ = child.pid;
        ask_ = child.to;
        answer_ = child.from;
    }
    ~Peer() { end(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Its answer to one line; "no answer" when none comes (the peer is then ended).
    std::string ask(const std::string& line) {
        const std::string sent = line + "\n";
        if (write(ask_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
            throw std::runtime_error("cannot ask the peer");
        std::string answer;
        for (char c = 0;;) {
            pollfd ready{answer_, POLLIN, 0};
            if (poll(&ready, 1, NO_ANSWER_AFTER_MS) != 1 || read(answer_, &c, 1) != 1) {
                kill(pid_, SIGKILL);
                end();
                return "no answer";
            }
            if (c == '\n')
                return answer;
            answer.push_back(c);
        }
    }

    // Ends it and waits until it is gone, and with it every file it held.
    void end() {
        if (pid_ == 0)
            return;
        close(ask_);
        close(answer_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
    int ask_ = -1;
    int answer_ = -1;
};

// A cache file holding the entry "old" (value 1) in scope "s", closed again.
fs::path cache_with_old_entry(const TempDir& dir) {
    auto file = dir / "cache" / "chat.sqlite3";
    auto store = must(Store::open(file, limits()));
    must(store.put("s", std::vector<PutEntry>{{"k", "old", json("1")}}));
    return file;
}

} // namespace

// Another process holds SQLite's write lock, as a long write does: a process that opens the
// file meanwhile reads at once, and its own write is refused as a second writer's is.
TEST(SharedFile, AProcessOpensAndReadsWhileAnotherWrites) {
    TempDir dir;
    const auto file = cache_with_old_entry(dir);
    RawDb writer(file);
    writer.exec("BEGIN IMMEDIATE");
    writer.exec("INSERT INTO kv VALUES ('s', 'k', 'written', '2', 0)");

    Peer reader(file);
    EXPECT_EQ(reader.ask("get old"), "1");
    EXPECT_EQ(reader.ask("put new"), "sqlite: database is locked");
    writer.exec("COMMIT");
    EXPECT_EQ(reader.ask("get written"), "2");
    EXPECT_EQ(reader.ask("put new"), "ok");
}

// Someone deletes the lock file, or moves another file over it, while a process has the cache
// open. The next process locks the file now at the name, finds the database unusable (here:
// marked by a newer build) and replaces it. The first process finds out before its next write
// and writes into the database at the name, not into the deleted one.
TEST(SharedFile, AProcessWritesIntoTheFileAtTheNameAfterItsLockFileWasDeletedOrReplaced) {
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"deleted", [](const fs::path& lock) { fs::remove(lock); }},
        {"another file moved over it",
         [](const fs::path& lock) {
             const fs::path other = lock.string() + ".new";
             std::ofstream(other) << "";
             fs::rename(other, lock);
         }},
    };
    for (const auto& [name, change_lock] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const auto file = cache_with_old_entry(dir);
        Peer first(file);
        ASSERT_EQ(first.ask("put before"), "ok");
        RawDb(file).exec("PRAGMA user_version = 2");
        change_lock(file.string() + ".lock");
        {
            Peer second(file);
            ASSERT_EQ(second.ask("put second"), "ok");
        }
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(first.ask("put after " + std::to_string(i)), "ok");
        first.end();
        RawDb raw(file);
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM kv WHERE key LIKE 'after %'"), 10)
            << "writes answered as done went into a deleted file";
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM kv WHERE key = 'second'"), 1);
    }
}

// A lock name that leads to no regular file fails the open at once, naming the lock file; the
// database is not touched.
TEST(SharedFile, ALockNameThatIsNoRegularFileFailsTheOpenAtOnce) {
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"a FIFO", [](const fs::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }},
        {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }},
    };
    for (const auto& [name, make_lock] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const auto file = dir / "chat.sqlite3";
        const auto lock = file.string() + ".lock";
        make_lock(lock);
        Peer peer(file);
        EXPECT_EQ(peer.ask("get old"),
                  "the cache is unavailable: io: the lock file " + lock + " is not a regular file");
        EXPECT_FALSE(fs::exists(file));
    }
}

// A command finds the file damaged while another process keeps it open: it waits for the
// exclusive lock once, in vain, and answers its error. The other process ends as that answer
// is given, so a command that waited for the lock again would now get it and replace the file;
// yet the commands queued behind answer at once, without that wait, until the interval is over.
// The first command after it that finds the damage replaces the file.
TEST(SharedFile, CommandsBehindOneThatFoundTheFileDamagedInUseAnswerWithoutWaitingAgain) {
    TempDir dir;
    const auto file = dir / "cache" / "chat.sqlite3";
    write_damaged_cache(file);
    if (HasFatalFailure())
        return;
    auto holder = std::make_unique<Peer>(file);
    ASSERT_EQ(holder->ask("ping"), "open");

    // Long enough for the queued commands, and the other process's end, to fall within it.
    constexpr auto INTERVAL = std::chrono::milliseconds(3000);
    Cache cache = Cache::spawn(file, limits(), INTERVAL);
    auto read_damaged = [](Store& store) { return store.get("s", "k", std::nullopt); };
    constexpr int QUEUED = 6;
    std::vector<std::string> answers(QUEUED);
    std::promise<void> all_answered;
    for (int i = 0; i < QUEUED; ++i)
        cache.run<std::vector<Entry>>(read_damaged, [&, i](Result<std::vector<Entry>> result) {
            if (i == 0)
                holder->end();
            answers[i] = result ? "ok" : result.error().message();
            if (i == QUEUED - 1)
                all_answered.set_value();
        });
    ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    for (int i = 0; i < QUEUED; ++i)
        EXPECT_EQ(answers[i], "sqlite: database disk image is malformed") << "command " << i;

    std::this_thread::sleep_for(INTERVAL + std::chrono::milliseconds(100));
    std::promise<std::string> first_after, second_after;
    for (auto* after : {&first_after, &second_after})
        cache.run<std::vector<Entry>>(read_damaged, [after](Result<std::vector<Entry>> result) {
            after->set_value(result ? "ok, " + std::to_string(result->size()) + " entries"
                                    : result.error().message());
        });
    EXPECT_EQ(first_after.get_future().get(), "sqlite: database disk image is malformed");
    EXPECT_EQ(second_after.get_future().get(), "ok, 0 entries");
}
