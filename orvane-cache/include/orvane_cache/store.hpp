// The cache store: the one SQLite connection with the limits, and every operation the twelve
// commands run on it.
#pragma once

#include <orvane_cache/connection.hpp>
#include <orvane_cache/error.hpp>
#include <orvane_cache/file_lock.hpp>
#include <orvane_cache/limits.hpp>

#include <framework/base/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_cache {

inline constexpr std::int64_t SCHEMA_VERSION = 1;
// How long a statement waits for another connection's lock on the file, and how long an open
// waits for another process's hold on the lock file.
inline constexpr std::chrono::milliseconds BUSY_TIMEOUT{2000};
inline constexpr std::size_t MAX_SCOPE_BYTES = 200;
// The ord of messages that come before the first message of their list with a seq: -(2^62).
inline constexpr std::int64_t NO_SEQ_ORD = -4611686018427387904LL;

// Milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
std::int64_t now_ms();

// Where a store reads the time, in milliseconds since the Unix epoch; now_ms unless a test
// sets the time itself.
using Clock = std::function<std::int64_t()>;

// A scope key is 1 to MAX_SCOPE_BYTES bytes long; anything else is NoScope.
Result<void> check_scope(std::string_view scope);

// One key-value entry as read back; `value` is the stored JSON text.
struct Entry {
    std::string kind;
    std::string key;
    std::string value;
    std::int64_t at = 0;
};

// One change of `put`: a value to store, or none to delete the entry.
struct PutEntry {
    std::string kind;
    std::string key;
    std::optional<fw::Json> value; // nullopt (or a JSON null) deletes
};

struct Stats {
    std::int64_t scopes = 0;
    std::int64_t convs = 0;
    std::int64_t messages = 0;
    std::int64_t entries = 0;
    std::int64_t bytes = 0;
};

// One message prepared for storage.
struct Row {
    std::optional<std::int64_t> seq;
    std::string id;
    std::string body;
    std::int64_t ord = 0;
    std::int64_t sub = 0;
};

// One conversation timeline from the page; `messages` is a JSON array.
struct TimelineIn {
    std::string conv;
    fw::Json messages = fw::Json::array();
    bool has_more = false;
    std::optional<fw::Json> extra; // nullopt (or a JSON null): none given
};

// One page of a conversation from the page; `messages` is a JSON array.
struct PageIn {
    std::string conv;
    fw::Json messages = fw::Json::array();
    bool has_more = false;
    bool newest = false;
};

// One conversation as read back: stored JSON texts, messages oldest first.
struct TimelineOut {
    std::string conv;
    std::int64_t at = 0;
    bool has_more = false;
    std::optional<std::string> extra;
    std::vector<std::string> messages;
};

struct Load {
    std::vector<Entry> entries;
    std::vector<TimelineOut> timelines;
};

// The message list of a timeline or page as rows: messages without a string "id" are skipped,
// "seq" orders them when it is a 64-bit signed integer, and a message without one sorts right
// after the message whose seq it carries.
Result<std::vector<Row>> rows(const fw::Json& messages);

// Thread: owned and used by the cache worker only (the connection has no mutex of its own).
class Store {
  public:
    // Opens the database file, creating its folder, while holding the lock file "<file>.lock"
    // shared for as long as the store is open. A file that is damaged, no database or from a
    // newer build is deleted (with its -wal and -shm companions) and made anew, but only under
    // the exclusive lock, which no other process of the program has open, and only when it is
    // still unusable when looked at again under that lock. Any other failure (busy, locked,
    // read-only, I/O, the lock held by another process for longer than BUSY_TIMEOUT) leaves the
    // file alone and is returned.
    static Result<Store> open(const std::filesystem::path& path, CacheLimits limits,
                              Clock clock = now_ms);
    static Result<Store> open_in_memory(CacheLimits limits, Clock clock = now_ms);
    // One attempt at opening the file (under the shared lock, as `open`), replacing nothing.
    static Result<Store> try_open(const std::filesystem::path& path, CacheLimits limits,
                                  Clock clock = now_ms);
    // Closes a store whose file SQLite found damaged, deletes the file with its companions and
    // opens a fresh one as `open` does (a fresh in-memory database for an in-memory store). The
    // file is deleted only under the exclusive lock and only when the path still names the file
    // this store had open; while another process keeps the file open, it is opened again as it
    // is instead. It waits BUSY_TIMEOUT at most in all.
    static Result<Store> replace_damaged(Store damaged);

    // False once the database file or the lock file that this store holds is no longer the file
    // at its name (deleted, or another file put in its place): what is written then is lost, and
    // another process may lock and replace the file at the name unseen. Two stat(2) calls.
    bool still_at_its_names() const;

    Store(Store&&) noexcept = default;
    // Closes this store's connection before its lock goes, then takes over `other`.
    Store& operator=(Store&& other) noexcept;

    const CacheLimits& limits() const { return limits_; }
    Connection& connection() { return connection_; }

    // Scopes and key-value entries.
    Result<void> touch_scope(std::string_view scope);
    Result<void> drop_scope(std::string_view scope);
    Result<std::vector<Entry>> get(std::string_view scope, std::string_view kind,
                                   const std::optional<std::vector<std::string>>& keys);
    Result<void> put(std::string_view scope, std::span<const PutEntry> entries);
    Result<void> clear_kind(std::string_view scope, std::string_view kind);
    Result<void> clear(const std::optional<std::string>& scope);
    Result<Stats> stats();

    // Timelines: primitives (no scope check, no transaction of their own) ...
    Result<void> insert_rows(std::string_view scope, std::string_view conv,
                             std::span<const Row> rows);
    Result<void> upsert_conv(std::string_view scope, std::string_view conv, bool has_more,
                             const std::optional<fw::Json>& extra);
    Result<bool> trim(std::string_view scope, std::string_view conv, std::int64_t retain);
    Result<void> evict(std::string_view scope, std::int64_t retain);
    // ... and the operations of the commands.
    Result<void> put_timelines(std::string_view scope, std::span<const TimelineIn> timelines);
    Result<void> remove_messages(std::string_view scope, std::string_view conv,
                                 std::span<const std::string> ids);
    Result<void> keep(std::string_view scope, std::span<const std::string> convs);
    Result<void> set_extra(std::string_view scope, std::string_view conv,
                           const std::optional<fw::Json>& extra);

    // Pages and reads.
    Result<void> put_page(std::string_view scope, const PageIn& page);
    Result<std::optional<TimelineOut>> tail(std::string_view scope, std::string_view conv,
                                            std::uint64_t limit);
    Result<std::optional<TimelineOut>> read_tail(std::string_view scope, std::string_view conv,
                                                 std::uint64_t limit);
    Result<Load> load(std::string_view scope, std::span<const std::string> kinds,
                      std::uint64_t convs, std::uint64_t messages);

  private:
    Store(CacheLimits limits, Connection connection, Clock clock,
          std::optional<std::filesystem::path> file)
        : limits_(limits), connection_(std::move(connection)), clock_(std::move(clock)),
          file_(std::move(file)) {}
    static Result<Store> open_named(const std::string& name, CacheLimits limits, Clock clock,
                                    std::optional<std::filesystem::path> file);
    // `open` once the folder exists, waiting until `give_up` at most.
    static Result<Store> open_until(const std::filesystem::path& path, CacheLimits limits,
                                    Clock clock, FileLock::Clock::time_point give_up);
    // Holding the exclusive lock: replaces the file when `known_damaged`, or else when a new look
    // finds it unusable, then goes back to the shared lock for the store it returns.
    static Result<Store> replace_under_exclusive_lock(const std::filesystem::path& path,
                                                      CacheLimits limits, Clock clock,
                                                      FileLock lock,
                                                      FileLock::Clock::time_point give_up,
                                                      bool known_damaged);
    // Keeps `lock` (held shared) for the life of the store and notes which file the path names.
    void hold(FileLock lock);
    Result<void> setup(bool on_disk);
    Result<void> delete_conv(std::string_view scope, std::string_view conv);
    // The time stamp of a row written now: the clock, or one past the newest stamp stored or
    // handed out when the clock reads no later than that (it was set back), so stamps never
    // go backwards and the eviction order stays the order of use.
    Result<std::int64_t> stamp();

    // The device and inode of a file: whether a path still names the file once opened.
    struct FileId {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileId&) const = default;
    };
    static std::optional<FileId> file_id(const std::filesystem::path& path);

    // How the wait to replace an unusable file ended.
    enum class Wait { Exclusive, Replaced, GaveUp };
    // Lets go of `lock` and waits for it exclusive until `give_up`; Replaced as soon as the path
    // no longer names the file `judged`, which another process has replaced then.
    static Result<Wait> wait_to_replace(FileLock& lock, const std::filesystem::path& path,
                                        std::optional<FileId> judged,
                                        FileLock::Clock::time_point give_up);

    CacheLimits limits_;
    // Declared before the connection so that it is let go only after the connection closed.
    std::optional<FileLock> lock_; // held shared; none for an in-memory database
    Connection connection_;
    Clock clock_;
    std::optional<std::filesystem::path> file_; // none for an in-memory database
    std::optional<FileId> file_id_;             // the file that the path named when opened
    std::optional<std::int64_t> newest_stamp_;  // read from the file at the first stamp
};

} // namespace orvane_cache
