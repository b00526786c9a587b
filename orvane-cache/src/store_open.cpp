// Opening the store: the folder, the lock file, the connection settings and the schema;
// replacing a file that is damaged or from a newer build (and only such a file, and only while no
// other process has it open); also the clock, the time stamps and the scope check every
// operation shares.
#include <orvane_cache/store.hpp>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

namespace orvane_cache {

namespace {

constexpr int OPEN_FLAGS =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// A connection that only keeps a file open: it reads nothing and creates nothing.
constexpr int PIN_FLAGS = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr const char* SCHEMA =
    "CREATE TABLE scopes (scope TEXT PRIMARY KEY, used INTEGER NOT NULL) WITHOUT ROWID;\n"
    "CREATE TABLE kv (scope TEXT NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, at INTEGER NOT NULL, PRIMARY KEY (scope, kind, key)) WITHOUT ROWID;\n"
    "CREATE TABLE convs (scope TEXT NOT NULL, conv TEXT NOT NULL, has_more INTEGER NOT NULL, "
    "extra TEXT, at INTEGER NOT NULL, used INTEGER NOT NULL, PRIMARY KEY (scope, conv)) "
    "WITHOUT ROWID;\n"
    "CREATE INDEX convs_used ON convs (scope, used);\n"
    "CREATE TABLE messages (scope TEXT NOT NULL, conv TEXT NOT NULL, id TEXT NOT NULL, "
    "ord INTEGER NOT NULL, sub INTEGER NOT NULL, body TEXT NOT NULL, "
    "PRIMARY KEY (scope, conv, id)) WITHOUT ROWID;\n"
    "CREATE INDEX messages_ord ON messages (scope, conv, ord, sub);";

// The newest time stamp in any of the four stamp columns; none in an empty database.
constexpr std::string_view NEWEST_STAMP =
    "SELECT MAX(stamp) FROM (SELECT MAX(used) AS stamp FROM scopes UNION ALL "
    "SELECT MAX(at) FROM kv UNION ALL SELECT MAX(at) FROM convs UNION ALL "
    "SELECT MAX(used) FROM convs)";

// Removes one file; a missing file or any other failure is not an error here.
void remove_file(const std::string& name) {
    ::unlink(name.c_str());
}

// Removes the database file with its -wal and -shm companions, ignoring every failure.
void remove_database(const std::filesystem::path& path) {
    const std::string& name = path.native();
    remove_file(name);
    remove_file(name + "-wal");
    remove_file(name + "-shm");
}

// True for a file that this build can never use: SQLite finds it damaged or no database, or a
// newer build wrote it. Any other failure (busy, locked, read-only, full, I/O, permissions)
// says nothing against the file, which may be another process's healthy cache.
bool alien_file(const Error& error) {
    return error.damaged_file() || error.is<Error::Schema>();
}

// The failure of an open whose files may be read but not written.
Error read_only() {
    return Error::sqlite(SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY));
}

// False when the -wal or -shm beside the database exists and this process may not write it.
// A missing one is made by SQLite when needed; other failures SQLite reports itself. Only
// asked, never opened: closing a descriptor of ours on the -shm would let go of the locks that
// SQLite holds on it for this process.
bool companions_writable(const std::filesystem::path& path) {
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string name = path.native() + suffix;
        if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0)
            continue;
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return false;
    }
    return true;
}

constexpr int BUSY_TIMEOUT_MS = static_cast<int>(BUSY_TIMEOUT.count());

// The lock file beside the database, which every process of the program honours, opened for a
// database name SQLite can take.
Result<FileLock> open_lock(const std::filesystem::path& path) {
    if (auto name = Connection::check_name(path.native()); !name)
        return std::unexpected(name.error());
    return FileLock::open(path.native() + ".lock");
}

// Takes the lock shared, waiting until `give_up` at most.
Result<void> take_shared(FileLock& lock, FileLock::Clock::time_point give_up) {
    auto taken = lock.take(FileLock::Mode::Shared, give_up);
    if (!taken)
        return std::unexpected(taken.error());
    if (!*taken)
        return std::unexpected(Error::io("another process is replacing the cache file"));
    return {};
}

// Sets the WAL journal. The switch reads the file's header and then writes it; when another
// process switches the same new file at that moment, SQLite refuses the write at once, without
// the busy timeout, as waiting while holding the read could deadlock. So the switch is run
// again after a short pause, as the busy timeout would, until that timeout has passed; once the
// other process is done, the switch finds the journal switched already.
Result<void> switch_to_wal(Connection& db) {
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    for (;;) {
        auto done = db.execute_batch("PRAGMA journal_mode = WAL");
        if (done)
            return done;
        const auto* failure = std::get_if<Error::Sqlite>(&done.error().value());
        if (!failure || (failure->code & 0xff) != SQLITE_BUSY || clock::now() >= give_up)
            return done;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<std::int64_t> read_user_version(Connection& db) {
    auto query = db.prepare("PRAGMA user_version");
    if (!query)
        return std::unexpected(query.error());
    auto row = query->step();
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return 0;
    return query->integer(0);
}

// Whether the schema is still to be made (user_version 0). A file at version 1, or at a negative
// one, is used as it is; a newer build's file is the schema error.
Result<bool> needs_schema(Connection& db) {
    auto version = read_user_version(db);
    if (!version)
        return std::unexpected(version.error());
    if (*version > SCHEMA_VERSION)
        return std::unexpected(Error::schema(*version));
    return *version == 0;
}

} // namespace

std::int64_t now_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Result<void> check_scope(std::string_view scope) {
    if (scope.empty() || scope.size() > MAX_SCOPE_BYTES)
        return std::unexpected(Error::no_scope());
    return {};
}

Store& Store::operator=(Store&& other) noexcept {
    if (this != &other) {
        {
            Store previous(std::move(*this)); // closes the connection, then lets the lock go
        }
        limits_ = other.limits_;
        lock_ = std::move(other.lock_);
        connection_ = std::move(other.connection_);
        clock_ = std::move(other.clock_);
        file_ = std::move(other.file_);
        file_id_ = other.file_id_;
        newest_stamp_ = other.newest_stamp_;
    }
    return *this;
}

Result<Store> Store::open(const std::filesystem::path& path, CacheLimits limits, Clock clock) {
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return std::unexpected(Error::io(error.message()));
    }
    return open_until(path, limits, std::move(clock), FileLock::Clock::now() + BUSY_TIMEOUT);
}

Result<Store> Store::open_until(const std::filesystem::path& path, CacheLimits limits, Clock clock,
                                FileLock::Clock::time_point give_up) {
    auto lock = open_lock(path);
    if (!lock)
        return std::unexpected(lock.error());
    for (;;) {
        if (auto shared = take_shared(*lock, give_up); !shared)
            return std::unexpected(shared.error());
        auto store = open_named(path.native(), limits, clock, path);
        if (store) {
            store->hold(std::move(*lock));
            return store;
        }
        if (!alien_file(store.error()))
            return store;
        // The file is unusable (not a database, damaged, from a newer build). It is replaced only
        // under the exclusive lock: no other process has it open then. A connection stays open
        // on the file judged while the lock is waited for, so that its inode cannot pass to a
        // new file at the path, which would then look like the file judged.
        std::optional<Connection> judged_file;
        if (auto pin = Connection::open(path.native(), PIN_FLAGS))
            judged_file = std::move(*pin);
        auto waited = wait_to_replace(*lock, path, file_id(path), give_up);
        if (!waited)
            return std::unexpected(waited.error());
        if (*waited == Wait::Replaced)
            continue; // another process put a new file there: it is looked at as any file
        if (*waited == Wait::GaveUp)
            return std::unexpected(
                Error::io("the cache file is in use by another process and cannot be replaced (" +
                          store.error().message() + ")"));
        judged_file.reset();
        return replace_under_exclusive_lock(path, limits, std::move(clock), std::move(*lock),
                                            give_up, false);
    }
}

Result<Store::Wait> Store::wait_to_replace(FileLock& lock, const std::filesystem::path& path,
                                           std::optional<FileId> judged,
                                           FileLock::Clock::time_point give_up) {
    // No lock is held while waiting: the other processes that found the file unusable wait as
    // well, and were each to hold the shared lock between its attempts, they could keep one
    // another out until all gave up. Without it, one of them gets the exclusive lock and
    // replaces the file, and the others see a new file at the path and open that.
    lock.release();
    for (;;) {
        auto exclusive = lock.try_take(FileLock::Mode::Exclusive);
        if (!exclusive)
            return std::unexpected(exclusive.error());
        if (*exclusive)
            return Wait::Exclusive;
        if (file_id(path) != judged)
            return Wait::Replaced;
        if (FileLock::Clock::now() >= give_up)
            return Wait::GaveUp;
        std::this_thread::sleep_for(FileLock::PAUSE);
    }
}

Result<Store> Store::try_open(const std::filesystem::path& path, CacheLimits limits, Clock clock) {
    auto lock = open_lock(path);
    if (!lock)
        return std::unexpected(lock.error());
    if (auto shared = take_shared(*lock, FileLock::Clock::now() + BUSY_TIMEOUT); !shared)
        return std::unexpected(shared.error());
    auto store = open_named(path.native(), limits, std::move(clock), path);
    if (store)
        store->hold(std::move(*lock));
    return store;
}

Result<Store> Store::open_in_memory(CacheLimits limits, Clock clock) {
    return open_named(":memory:", limits, std::move(clock), std::nullopt);
}

Result<Store> Store::replace_damaged(Store damaged) {
    const CacheLimits limits = damaged.limits_;
    Clock clock = std::move(damaged.clock_);
    std::optional<std::filesystem::path> file = std::move(damaged.file_);
    std::optional<FileLock> lock = std::move(damaged.lock_);
    const std::optional<FileId> damaged_id = damaged.file_id_;
    if (!file) {
        Store closing = std::move(damaged);
        return open_in_memory(limits, std::move(clock));
    }
    // One wait in all: for the exclusive lock, and for the open that follows it or not.
    const auto give_up = FileLock::Clock::now() + BUSY_TIMEOUT;
    // The damaged connection stays open until the exclusive lock is had: its file cannot go
    // meanwhile, so a new file at the path cannot take its inode number and look like it.
    if (lock) {
        auto waited = wait_to_replace(*lock, *file, damaged_id, give_up);
        if (waited && *waited == Wait::Exclusive) {
            const bool still_damaged = damaged_id && file_id(*file) == damaged_id;
            {
                // Closed before its files go, so that nothing of it is written back afterwards.
                Store closing = std::move(damaged);
            }
            return replace_under_exclusive_lock(*file, limits, std::move(clock), std::move(*lock),
                                                give_up, still_damaged);
        }
    }
    // Another process has the file open and may be writing to it, or has put a new file in its
    // place: it is not replaced, but opened again as any open does.
    { Store closing = std::move(damaged); }
    lock.reset();
    return open_until(*file, limits, std::move(clock), give_up);
}

Result<Store> Store::replace_under_exclusive_lock(const std::filesystem::path& path,
                                                  CacheLimits limits, Clock clock, FileLock lock,
                                                  FileLock::Clock::time_point give_up,
                                                  bool known_damaged) {
    auto store = [&]() -> Result<Store> {
        if (!known_damaged) {
            auto again = open_named(path.native(), limits, clock, path);
            if (again || !alien_file(again.error()))
                return again;
        }
        remove_database(path);
        return open_named(path.native(), limits, clock, path);
    }();
    if (!store)
        return store;
    // Back to the shared lock, which is not one atomic step: a process that takes the exclusive
    // lock in between looks at the file again itself, finds it sound and leaves it.
    if (auto shared = take_shared(lock, give_up); !shared)
        return std::unexpected(shared.error());
    store->hold(std::move(lock));
    return store;
}

bool Store::still_at_its_names() const {
    if (!file_)
        return true;
    // A database name that is a URI has no file to compare; its lock file still counts.
    return lock_ && lock_->still_named() && (!file_id_ || file_id(*file_) == file_id_);
}

void Store::hold(FileLock lock) {
    lock_ = std::move(lock);
    if (file_)
        file_id_ = file_id(*file_);
}

std::optional<Store::FileId> Store::file_id(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

Result<Store> Store::open_named(const std::string& name, CacheLimits limits, Clock clock,
                                std::optional<std::filesystem::path> file) {
    auto connection = Connection::open(name, OPEN_FLAGS);
    if (!connection)
        return std::unexpected(connection.error());
    const bool on_disk = file.has_value();
    Store store(limits, std::move(*connection), std::move(clock), std::move(file));
    // On failure the store goes out of scope here, which closes the connection.
    if (auto ready = store.setup(on_disk); !ready)
        return std::unexpected(ready.error());
    return store;
}

Result<std::int64_t> Store::stamp() {
    if (!newest_stamp_) {
        auto query = connection_.prepare(NEWEST_STAMP);
        if (!query)
            return std::unexpected(query.error());
        auto row = query->step();
        if (!row)
            return std::unexpected(row.error());
        std::optional<std::int64_t> stored;
        if (*row) {
            auto value = query->optional_integer(0);
            if (!value)
                return std::unexpected(value.error());
            stored = *value;
        }
        newest_stamp_ = stored.value_or(std::numeric_limits<std::int64_t>::min());
    }
    const std::int64_t newest = *newest_stamp_;
    const std::int64_t after_newest =
        newest == std::numeric_limits<std::int64_t>::max() ? newest : newest + 1;
    newest_stamp_ = std::max(clock_(), after_newest);
    return *newest_stamp_;
}

Result<void> Store::setup(bool on_disk) {
    auto& db = connection_;
    // Before anything reads the file: another process may be creating it or hold it locked,
    // and the statements below must wait for it rather than fail at once.
    if (auto done = db.set_busy_timeout(BUSY_TIMEOUT_MS); !done)
        return done;
    // SQLite falls back to reading only when the file may not be written; such a connection
    // would fail every write for the rest of the session, while a later open may succeed.
    if (on_disk && sqlite3_db_readonly(db.handle(), "main") == 1)
        return std::unexpected(read_only());
    // The same holds for a -wal or -shm this process may not write: SQLite reads through them,
    // but fails every write. Asked of the file system, not by taking SQLite's write lock, which
    // would make the open wait for another process's write.
    if (on_disk && file_ && !companions_writable(*file_))
        return std::unexpected(read_only());
    // The rows these pragmas answer (such as the journal mode in effect) are not examined.
    if (on_disk) {
        if (auto done = switch_to_wal(db); !done)
            return done;
        for (const char* pragma : {"PRAGMA synchronous = NORMAL", "PRAGMA mmap_size = 67108864"}) {
            if (auto done = db.execute_batch(pragma); !done)
                return done;
        }
    }
    for (const char* pragma : {"PRAGMA temp_store = MEMORY", "PRAGMA cache_size = -8000"}) {
        if (auto done = db.execute_batch(pragma); !done)
            return done;
    }

    auto needed = needs_schema(db);
    if (!needed)
        return std::unexpected(needed.error());
    if (!*needed)
        return {};
    // Another process may be making the schema at this moment: take the write lock first and
    // look again, so that the schema is made once and the later one finds it made.
    return in_immediate_transaction(db, [&]() -> Result<void> {
        auto still_needed = needs_schema(db);
        if (!still_needed)
            return std::unexpected(still_needed.error());
        if (!*still_needed)
            return {};
        if (auto made = db.execute_batch(SCHEMA); !made)
            return made;
        return db.execute_batch("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION));
    });
}

} // namespace orvane_cache
