// Benchmarks of the cache store and its commands, each beside a bare SQLite baseline that runs
// the same statements on the same schema and settings, in alternating rounds of the same run.
// The baseline does in its plainest form the work any cache must do: it writes the JSON text and
// builds the answer text. It keeps every statement prepared, where the store prepares some afresh
// for each use as its statement rules say, so that cost shows in the figures.
#include <orvane_cache/commands.hpp>
#include <orvane_cache/results.hpp>
#include <orvane_cache/store.hpp>
#include <orvane_cache/worker.hpp>

#include <framework/core/command.hpp>

#include <bench_summary.hpp>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace orvane_cache;
namespace fs = std::filesystem;

namespace {

constexpr int CONVERSATIONS = 40;
constexpr int MESSAGES = 300;

template <class T> T must(Result<T> result) {
    if (!result)
        throw std::runtime_error(result.error().message());
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The folder of this run's database files: made on first use, removed with everything in it
// when the program ends, so that runs do not pile up tens of megabytes each in the temp folder.
class ScratchFolder {
  public:
    ~ScratchFolder() {
        std::error_code ignored; // a worker closing its file late may leave the folder behind
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path& path() {
        if (path_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
            if (!mkdtemp(pattern.data()))
                throw std::runtime_error("mkdtemp");
            path_ = pattern;
        }
        return path_;
    }

  private:
    fs::path path_;
};

fs::path fresh_file(const std::string& name) {
    static ScratchFolder folder;
    auto file = folder.path() / name;
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(file.string() + suffix);
    return file;
}

// A message of about 500 bytes.
fw::Json message(int conv, int i) {
    return fw::Json{{"id", "m" + std::to_string(i)},
                    {"seq", i},
                    {"conv", "c" + std::to_string(conv)},
                    {"author", {{"id", "u42"}, {"name", "Someone Example"}}},
                    {"sent", 1765000000000 + i},
                    {"text", std::string(380, 'x')},
                    {"reactions", fw::Json::array({"+1", "heart"})}};
}

std::vector<TimelineIn> timelines() {
    std::vector<TimelineIn> out;
    for (int c = 0; c < CONVERSATIONS; ++c) {
        fw::Json list = fw::Json::array();
        for (int i = 0; i < MESSAGES; ++i)
            list.push_back(message(c, i));
        out.push_back({"c" + std::to_string(c), std::move(list), false, fw::Json{{"unread", c}}});
    }
    return out;
}

// --- the bare baseline: the same statements through the plain SQLite interface -------------

class Bare {
  public:
    explicit Bare(const fs::path& file) {
        sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA mmap_size = "
             "67108864; PRAGMA temp_store = MEMORY; PRAGMA cache_size = -8000");
        exec("CREATE TABLE IF NOT EXISTS scopes (scope TEXT PRIMARY KEY, used INTEGER NOT NULL) "
             "WITHOUT ROWID;"
             "CREATE TABLE IF NOT EXISTS convs (scope TEXT NOT NULL, conv TEXT NOT NULL, has_more "
             "INTEGER NOT NULL, extra TEXT, at INTEGER NOT NULL, used INTEGER NOT NULL, PRIMARY "
             "KEY (scope, conv)) WITHOUT ROWID;"
             "CREATE INDEX IF NOT EXISTS convs_used ON convs (scope, used);"
             "CREATE TABLE IF NOT EXISTS messages (scope TEXT NOT NULL, conv TEXT NOT NULL, id "
             "TEXT NOT NULL, ord INTEGER NOT NULL, sub INTEGER NOT NULL, body TEXT NOT NULL, "
             "PRIMARY KEY (scope, conv, id)) WITHOUT ROWID;"
             "CREATE INDEX IF NOT EXISTS messages_ord ON messages (scope, conv, ord, sub);");
    }
    ~Bare() {
        for (auto& [sql, stmt] : statements_)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    sqlite3_stmt* statement(const char* sql) {
        auto& stmt = statements_[sql];
        if (!stmt)
            sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
        sqlite3_reset(stmt);
        return stmt;
    }
    // The time stamp of a row written now. Like the store's, stamps never repeat: many tails
    // run in one millisecond here, and a use mark that rewrote the same value would leave the
    // conversation's place in the use index unchanged, which no real use mark does.
    std::int64_t stamp() { return last_stamp_ = std::max(now_ms(), last_stamp_ + 1); }

    static void text(sqlite3_stmt* stmt, int index, const std::string& value) {
        sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }

    // One put_timelines of the page's conversations: each message and extra is written as JSON
    // text with plain dump(), as any store must before it can keep it.
    void put(const std::string& scope, const std::vector<TimelineIn>& convs) {
        exec("BEGIN DEFERRED");
        auto* touch = statement("UPDATE scopes SET used = ?2 WHERE scope = ?1");
        text(touch, 1, scope);
        sqlite3_bind_int64(touch, 2, stamp());
        sqlite3_step(touch);
        if (sqlite3_changes(db_) == 0) {
            auto* insert = statement("INSERT INTO scopes (scope, used) VALUES (?1, ?2)");
            text(insert, 1, scope);
            sqlite3_bind_int64(insert, 2, stamp());
            sqlite3_step(insert);
        }
        for (const auto& timeline : convs) {
            const std::string& conv = timeline.conv;
            auto* clear = statement("DELETE FROM messages WHERE scope = ?1 AND conv = ?2");
            text(clear, 1, scope);
            text(clear, 2, conv);
            sqlite3_step(clear);
            auto* upsert = statement(
                "INSERT INTO convs (scope, conv, has_more, extra, at, used) VALUES (?1, ?2, ?3, "
                "?4, ?5, ?5) ON CONFLICT (scope, conv) DO UPDATE SET has_more = "
                "excluded.has_more, extra = COALESCE(excluded.extra, convs.extra), at = "
                "excluded.at, used = excluded.used");
            text(upsert, 1, scope);
            text(upsert, 2, conv);
            sqlite3_bind_int64(upsert, 3, 0);
            const std::string extra = fw::json::dump(*timeline.extra);
            text(upsert, 4, extra);
            sqlite3_bind_int64(upsert, 5, stamp());
            sqlite3_step(upsert);
            auto* insert = statement(
                "INSERT INTO messages (scope, conv, id, ord, sub, body) VALUES (?1, ?2, ?3, ?4, "
                "?5, ?6) ON CONFLICT (scope, conv, id) DO UPDATE SET ord = excluded.ord, sub = "
                "excluded.sub, body = excluded.body");
            std::int64_t sub = 0;
            for (const auto& message : timeline.messages) {
                const std::string body = fw::json::dump(message);
                sqlite3_reset(insert);
                text(insert, 1, scope);
                text(insert, 2, conv);
                text(insert, 3, message["id"].get_ref<const std::string&>());
                sqlite3_bind_int64(insert, 4, sub);
                sqlite3_bind_int64(insert, 5, sub++);
                text(insert, 6, body);
                sqlite3_step(insert);
            }
            auto* trim = statement(
                "DELETE FROM messages WHERE scope = ?1 AND conv = ?2 AND (ord, sub) <= (SELECT "
                "ord, sub FROM messages WHERE scope = ?1 AND conv = ?2 ORDER BY ord DESC, sub "
                "DESC LIMIT 1 OFFSET ?3)");
            text(trim, 1, scope);
            text(trim, 2, conv);
            sqlite3_bind_int64(trim, 3, MESSAGES);
            sqlite3_step(trim);
        }
        auto* evict = statement(
            "SELECT conv FROM convs WHERE scope = ?1 ORDER BY used DESC LIMIT -1 OFFSET ?2");
        text(evict, 1, scope);
        sqlite3_bind_int64(evict, 2, CONVERSATIONS);
        while (sqlite3_step(evict) == SQLITE_ROW) {
        }
        exec("COMMIT");
    }

    // A conversation's record as read: has_more, extra (absent when NULL) and at.
    struct Record {
        bool has_more = false;
        std::optional<std::string> extra;
        std::int64_t at = 0;
    };

    // Reads the record of `conv`; false when it is not stored. The statement is reset after
    // the read, as a statement left open keeps its read transaction open.
    bool record(const std::string& scope, const std::string& conv, Record& out) {
        auto* query =
            statement("SELECT has_more, extra, at FROM convs WHERE scope = ?1 AND conv = ?2");
        text(query, 1, scope);
        text(query, 2, conv);
        if (sqlite3_step(query) != SQLITE_ROW)
            return false;
        out.has_more = sqlite3_column_int64(query, 0) != 0;
        if (const auto* extra = sqlite3_column_text(query, 1))
            out.extra.emplace(reinterpret_cast<const char*>(extra),
                              static_cast<std::size_t>(sqlite3_column_bytes(query, 1)));
        else
            out.extra.reset();
        out.at = sqlite3_column_int64(query, 2);
        sqlite3_reset(query);
        return true;
    }

    // The answer text of one conversation: its record and its newest `limit` bodies (of up to
    // limit + 1 read, newest first), appended as they were read, oldest first.
    static void append_timeline(std::string& out, const std::string& conv, const Record& record,
                                const std::vector<std::string>& bodies, std::size_t limit) {
        const bool more = bodies.size() > limit;
        const std::size_t count = more ? limit : bodies.size();
        out += "{\"conv\":\"";
        out += conv;
        out += "\",\"at\":";
        out += std::to_string(record.at);
        out += record.has_more || more ? ",\"has_more\":true" : ",\"has_more\":false";
        out += ",\"extra\":";
        out += record.extra ? *record.extra : "null";
        out += ",\"messages\":[";
        for (std::size_t i = count; i-- > 0;) {
            out += bodies[i];
            if (i != 0)
                out += ',';
        }
        out += "]}";
    }

    // The newest `limit` + 1 bodies of a conversation, newest first.
    std::vector<std::string> newest_bodies(const std::string& scope, const std::string& conv,
                                           int limit) {
        auto* bodies = statement("SELECT body FROM messages WHERE scope = ?1 AND conv = ?2 ORDER "
                                 "BY ord DESC, sub DESC LIMIT ?3");
        text(bodies, 1, scope);
        text(bodies, 2, conv);
        sqlite3_bind_int64(bodies, 3, limit + 1);
        std::vector<std::string> out;
        while (sqlite3_step(bodies) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(bodies, 0)),
                             static_cast<std::size_t>(sqlite3_column_bytes(bodies, 0)));
        return out;
    }

    // One tail: the record, the newest limit + 1 bodies, the answer text, the use mark.
    std::string tail(const std::string& scope, const std::string& conv, int limit) {
        Record stored;
        if (!record(scope, conv, stored))
            return "null";
        std::string out;
        append_timeline(out, conv, stored, newest_bodies(scope, conv, limit),
                        static_cast<std::size_t>(limit));
        auto* used = statement("UPDATE convs SET used = ?3 WHERE scope = ?1 AND conv = ?2");
        text(used, 1, scope);
        text(used, 2, conv);
        sqlite3_bind_int64(used, 3, stamp());
        sqlite3_step(used);
        return out;
    }

    // One load: the scope's entries (none here) and the newest 200 of its 20 recent
    // conversations, as the answer text.
    std::string load(const std::string& scope) {
        auto* list =
            statement("SELECT conv FROM convs WHERE scope = ?1 ORDER BY used DESC LIMIT ?2");
        text(list, 1, scope);
        sqlite3_bind_int64(list, 2, 20);
        std::vector<std::string> ids;
        while (sqlite3_step(list) == SQLITE_ROW)
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
        std::string out = "{\"entries\":[],\"timelines\":[";
        bool first = true;
        for (const auto& id : ids) {
            Record stored;
            if (!record(scope, id, stored))
                continue;
            if (!std::exchange(first, false))
                out += ',';
            append_timeline(out, id, stored, newest_bodies(scope, id, 200), 200);
        }
        out += "]}";
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
    std::int64_t last_stamp_ = 0;
    std::map<std::string, sqlite3_stmt*> statements_;
};

// Fills `scopes` scopes with 40 full conversations each.
void fill_ours(Store& store, int scopes, const std::vector<TimelineIn>& input) {
    for (int s = 0; s < scopes; ++s)
        must(store.put_timelines("scope" + std::to_string(s), input));
}

// Whether two answer texts are the same but for the time stamps in them, which differ between
// the two files; `exact` false compares only their lengths (the order of conversations used in
// the same millisecond may differ).
bool same_answer(std::string ours, std::string bare, bool exact) {
    const std::regex stamp("\"at\":[0-9]+");
    ours = std::regex_replace(ours, stamp, "\"at\":0");
    bare = std::regex_replace(bare, stamp, "\"at\":0");
    return exact ? ours == bare : ours.size() == bare.size();
}

// --- figures --------------------------------------------------------------------------------

// Waits for the answer of one command served on the calling thread. Thread: any.
class Answer {
  public:
    fw::Responder responder() {
        {
            std::lock_guard lock(mutex_);
            answered_ = false;
        }
        return fw::Responder([this](fw::Answer answer) {
            std::lock_guard lock(mutex_);
            answer_ = std::move(answer);
            answered_ = true;
            changed_.notify_one();
        });
    }
    fw::Answer wait() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return answered_; }))
            throw std::runtime_error("the command never answered");
        return std::move(answer_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    fw::Answer answer_;
    bool answered_ = false;
};

// Runs a job on the worker and waits for it.
void run_and_wait(const Cache& cache, std::function<Result<void>(Store&)> operation) {
    std::promise<Result<void>> done;
    auto future = done.get_future();
    cache.run<void>(std::move(operation),
                    [&done](Result<void> result) { done.set_value(std::move(result)); });
    must(future.get());
}

void put_timelines(bench::Summary& summary) {
    if (!summary.wanted("put_timelines_40x300"))
        return;
    auto input = timelines();
    auto store = must(Store::open(fresh_file("put-ours.sqlite3"), CacheLimits{}));
    Bare bare(fresh_file("put-bare.sqlite3"));
    summary.compare(
        "put_timelines_40x300", "us",
        bench::timed([&] { must(store.put_timelines("scope", input)); }, bench::MICROSECONDS),
        bench::timed([&] { bare.put("scope", input); }, bench::MICROSECONDS));
}

// The tail of 50 from a full conversation while `scopes` scopes of 40 full conversations are
// stored.
void tail(bench::Summary& summary, int scopes, const std::string& figure) {
    if (!summary.wanted(figure))
        return;
    auto input = timelines();
    auto store = must(Store::open(fresh_file("tail-ours.sqlite3"), CacheLimits{}));
    fill_ours(store, scopes, input);
    Bare bare(fresh_file("tail-bare.sqlite3"));
    for (int s = 0; s < scopes; ++s)
        bare.put("scope" + std::to_string(s), input);
    if (!same_answer(timeline_json(must(store.tail("scope0", "c7", 50))),
                     bare.tail("scope0", "c7", 50), true))
        return summary.fail(figure, "the baseline answers other text");
    summary.compare(figure, "us",
                    bench::timed(
                        [&] {
                            auto text = timeline_json(must(store.tail("scope0", "c7", 50)));
                            benchmark::DoNotOptimize(text);
                        },
                        bench::MICROSECONDS),
                    bench::timed([&] { benchmark::DoNotOptimize(bare.tail("scope0", "c7", 50)); },
                                 bench::MICROSECONDS));
}

// The tail command as the page's call meets it: arguments read, the job handed to the worker,
// the JSON text answered back to the calling thread.
void tail_command(bench::Summary& summary) {
    if (!summary.wanted("tail_50_command_path"))
        return;
    const auto file = fresh_file("tail-command.sqlite3");
    auto input = timelines();
    {
        auto store = must(Store::open(file, CacheLimits{}));
        fill_ours(store, 1, input);
    }
    const Cache cache = Cache::spawn(file, CacheLimits{});
    run_and_wait(cache, [](Store&) -> Result<void> { return {}; });
    Bare bare(fresh_file("tail-command-bare.sqlite3"));
    bare.put("scope0", input);
    const fw::Json args{{"scope", "scope0"}, {"conv", "c7"}, {"limit", 50u}};
    Answer answer;
    std::string refused;
    auto ours = bench::timed(
        [&] {
            fw::Invoke invoke;
            invoke.name = "tail";
            invoke.args = args;
            invoke.responder = answer.responder();
            serve(cache, invoke);
            auto got = answer.wait();
            if (!got.ok)
                refused = got.text;
            benchmark::DoNotOptimize(got);
        },
        bench::MICROSECONDS);
    summary.compare("tail_50_command_path", "us",
                    bench::checked(ours,
                                   [&] {
                                       return refused.empty()
                                                  ? std::string()
                                                  : "the tail command answered: " + refused;
                                   }),
                    bench::timed([&] { benchmark::DoNotOptimize(bare.tail("scope0", "c7", 50)); },
                                 bench::MICROSECONDS));
}

void load(bench::Summary& summary) {
    if (!summary.wanted("load_full_scope"))
        return;
    auto store = must(Store::open(fresh_file("load-ours.sqlite3"), CacheLimits{}));
    fill_ours(store, 1, timelines());
    Bare bare(fresh_file("load-bare.sqlite3"));
    bare.put("scope0", timelines());
    if (!same_answer(load_json(must(store.load("scope0", std::vector<std::string>{}, 20, 200))),
                     bare.load("scope0"), false))
        return summary.fail("load_full_scope", "the baseline answers other text");
    summary.compare(
        "load_full_scope", "us",
        bench::timed(
            [&] {
                auto text =
                    load_json(must(store.load("scope0", std::vector<std::string>{}, 20, 200)));
                benchmark::DoNotOptimize(text);
            },
            bench::MICROSECONDS),
        bench::timed([&] { benchmark::DoNotOptimize(bare.load("scope0")); }, bench::MICROSECONDS));
}

} // namespace

int main(int argc, char** argv) {
    bench::Summary summary(argc, argv);
    put_timelines(summary);
    tail(summary, 1, "tail_50_full_conversation");
    tail_command(summary);
    load(summary);
    // The tail as the store fills.
    tail(summary, 2, "tail_50_with_2_scopes_full");
    tail(summary, 4, "tail_50_with_4_scopes_full");
    return summary.exit_code();
}
