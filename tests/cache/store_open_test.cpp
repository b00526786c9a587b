// Opening the cache store: folders, fresh and reused files, files that are thrown away, the
// connection settings, the schema, and the scope check.
#include "cache_fixture.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>

using namespace cache_test;

namespace {

std::int64_t pragma(Store& store, const std::string& name) {
    return sql_integer(store.connection().handle(), "PRAGMA " + name);
}

std::string schema_of(Store& store) {
    return sql_text(store.connection().handle(),
                    "SELECT group_concat(type || ':' || name, ',') FROM "
                    "(SELECT type, name FROM sqlite_schema ORDER BY name)")
        .value_or("");
}

const std::string FULL_SCHEMA =
    "table:convs,index:convs_used,table:kv,table:messages,index:messages_ord,table:scopes";

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

} // namespace

TEST(StoreOpen, MissingFoldersAreCreatedAndTheSchemaMadeInWalMode) {
    TempDir dir;
    auto file = dir / "app/cache/chat.sqlite3";
    auto store = must(Store::open(file, limits()));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(pragma(store, "user_version"), 1);
    EXPECT_EQ(sql_text(store.connection().handle(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma(store, "synchronous"), 1); // NORMAL
    EXPECT_EQ(pragma(store, "mmap_size"), 67108864);
    EXPECT_EQ(pragma(store, "temp_store"), 2); // MEMORY
    EXPECT_EQ(pragma(store, "cache_size"), -8000);
    EXPECT_EQ(schema_of(store), FULL_SCHEMA);
    EXPECT_TRUE(fs::exists(file.string() + "-wal"));
}

TEST(StoreOpen, TablesAreWithoutRowidAndTheIndexesExact) {
    auto store = must(Store::open_in_memory(limits()));
    auto* db = store.connection().handle();
    for (const char* table : {"scopes", "kv", "convs", "messages"}) {
        auto sql =
            sql_text(db, std::string("SELECT sql FROM sqlite_schema WHERE name = '") + table + "'");
        ASSERT_TRUE(sql) << table;
        EXPECT_TRUE(sql->ends_with("WITHOUT ROWID")) << *sql;
    }
    EXPECT_EQ(sql_text(db, "SELECT sql FROM sqlite_schema WHERE name = 'convs_used'"),
              "CREATE INDEX convs_used ON convs (scope, used)");
    EXPECT_EQ(sql_text(db, "SELECT sql FROM sqlite_schema WHERE name = 'messages_ord'"),
              "CREATE INDEX messages_ord ON messages (scope, conv, ord, sub)");
    EXPECT_EQ(sql_text(db, "SELECT sql FROM sqlite_schema WHERE name = 'scopes'"),
              "CREATE TABLE scopes (scope TEXT PRIMARY KEY, used INTEGER NOT NULL) WITHOUT ROWID");
}

TEST(StoreOpen, InMemoryLeavesTheOnDiskSettingsAtTheirDefaults) {
    auto store = must(Store::open_in_memory(limits()));
    EXPECT_EQ(sql_text(store.connection().handle(), "PRAGMA journal_mode"), "memory");
    EXPECT_EQ(pragma(store, "synchronous"), 2); // FULL, SQLite's default
    EXPECT_EQ(pragma(store, "temp_store"), 2);
    EXPECT_EQ(pragma(store, "cache_size"), -8000);
    EXPECT_EQ(pragma(store, "user_version"), 1);
    EXPECT_EQ(schema_of(store), FULL_SCHEMA);
}

// What becomes of an existing file, by its user_version.
struct VersionCase {
    std::int64_t version;
    bool kept;         // the file (and a marker row in it) is used unchanged
    bool schema_after; // the four tables exist afterwards
};

class StoreOpenVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(StoreOpenVersion, DecidesBetweenKeepingAndStartingAfresh) {
    const auto& c = GetParam();
    TempDir dir;
    auto file = dir / "chat.sqlite3";
    {
        RawDb raw(file);
        raw.exec("PRAGMA journal_mode = WAL");
        raw.exec("CREATE TABLE marker (x)");
        raw.exec("PRAGMA user_version = " + std::to_string(c.version));
    }
    auto store = must(Store::open(file, limits()));
    auto* db = store.connection().handle();
    auto marker = sql_integer(db, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'marker'");
    EXPECT_EQ(marker, c.kept ? 1 : 0);
    EXPECT_EQ(pragma(store, "user_version"), c.version > 1 ? 1 : (c.version == 0 ? 1 : c.version));
    auto tables = sql_integer(db, "SELECT COUNT(*) FROM sqlite_schema WHERE name IN "
                                  "('scopes','kv','convs','messages')");
    EXPECT_EQ(tables, c.schema_after ? 4 : 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, StoreOpenVersion,
                         ::testing::Values(VersionCase{0, true, true},   // schema made in place
                                           VersionCase{1, true, false},  // used as it is
                                           VersionCase{-3, true, false}, // used as it is
                                           VersionCase{2, false, true},  // newer build: replaced
                                           VersionCase{99, false, true}));

TEST(StoreOpen, ANewerFileFailsTheFirstAttemptWithSchema) {
    TempDir dir;
    auto file = dir / "chat.sqlite3";
    {
        RawDb raw(file);
        raw.exec("PRAGMA user_version = 2");
    }
    EXPECT_EQ(failure(Store::try_open(file, limits())),
              "the cache file is from a newer build (schema 2)");
}

TEST(StoreOpen, AFileOfRandomBytesIsReplacedWithItsCompanions) {
    TempDir dir;
    auto file = dir / "chat.sqlite3";
    std::mt19937 random(7);
    std::string junk(8192, '\0');
    for (auto& c : junk)
        c = static_cast<char>(random());
    write_bytes(file, junk);
    write_bytes(file.string() + "-wal", junk);
    write_bytes(file.string() + "-shm", "x");
    auto store = must(Store::open(file, limits()));
    EXPECT_EQ(pragma(store, "user_version"), 1);
    EXPECT_EQ(must(store.stats()).entries, 0);
    must(store.put("s", std::vector<PutEntry>{{"k", "a", json("1")}}));
    EXPECT_EQ(must(store.get("s", "k", std::nullopt)).size(), 1u);
}

TEST(StoreOpen, AFileInPlaceOfTheCacheFolderIsAnIoErrorAndNothingIsDeleted) {
    TempDir dir;
    write_bytes(dir / "cache", "not a folder");
    auto message = failure(Store::open(dir / "cache" / "chat.sqlite3", limits()));
    EXPECT_TRUE(message.starts_with("io: ")) << message;
    EXPECT_TRUE(fs::is_regular_file(dir / "cache"));
}

TEST(StoreOpen, AFolderInPlaceOfTheFileFailsBothAttemptsAndIsLeftAlone) {
    TempDir dir;
    fs::create_directories(dir / "chat.sqlite3" / "inside");
    auto message = failure(Store::open(dir / "chat.sqlite3", limits()));
    EXPECT_TRUE(message.starts_with("sqlite: ")) << message;
    EXPECT_TRUE(fs::is_directory(dir / "chat.sqlite3" / "inside"));
}

TEST(StoreOpen, AFileWithVersionOneButNoTablesFailsLaterOperations) {
    TempDir dir;
    auto file = dir / "chat.sqlite3";
    {
        RawDb raw(file);
        raw.exec("PRAGMA user_version = 1");
    }
    auto store = must(Store::open(file, limits()));
    auto message = failure(store.get("s", "k", std::nullopt));
    EXPECT_EQ(message, "sqlite: no such table: kv");
}

TEST(StoreOpen, APathWithANulByteIsASqliteError) {
    std::string name = "/tmp/a";
    name.push_back('\0');
    name += "b";
    EXPECT_TRUE(failure(Store::try_open(fs::path(name), limits())).starts_with("sqlite: "));
}

TEST(StoreOpen, AFailedSchemaBatchLeavesVersionZero) {
    // A table named like one of the schema's makes the batch fail part-way; look at one
    // attempt alone.
    TempDir dir;
    auto file = dir / "chat.sqlite3";
    {
        RawDb raw(file);
        raw.exec("CREATE TABLE messages (x)");
    }
    EXPECT_TRUE(failure(Store::try_open(file, limits())).starts_with("sqlite: "));
    RawDb raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'scopes'"), 0);
}

namespace {

// A cache file with a marker row, left by a program that has since ended.
void write_marked_cache(const fs::path& file, const std::string& journal_mode) {
    RawDb raw(file);
    raw.exec("PRAGMA journal_mode = " + journal_mode);
    raw.exec("CREATE TABLE marker (x)");
    raw.exec("INSERT INTO marker VALUES (1)");
    raw.exec("PRAGMA user_version = 1");
}

ino_t inode_of(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        throw std::runtime_error("no file " + file.string());
    return info.st_ino;
}

} // namespace

// Another program holds the file so that nobody else may read it, for longer than the busy
// timeout: the open fails with the lock's error, the file stays as it is, and an open after
// the lock is gone uses it.
TEST(StoreOpen, AFileLockedByAnotherConnectionIsLeftAloneAndOpensOnceReleased) {
    struct Case {
        const char* name;
        const char* journal_mode;
        std::vector<std::string> hold;
    };
    const Case cases[] = {
        {"exclusive transaction on a rollback journal", "DELETE", {"BEGIN EXCLUSIVE"}},
        {"exclusive locking mode on a WAL file",
         "WAL",
         {"PRAGMA locking_mode = EXCLUSIVE", "INSERT INTO marker VALUES (2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = dir / "chat.sqlite3";
        write_marked_cache(file, c.journal_mode);
        const ino_t before = inode_of(file);
        auto holder = std::make_unique<RawDb>(file);
        for (const auto& sql : c.hold)
            holder->exec(sql);
        auto opened = Store::open(file, limits());
        ASSERT_FALSE(opened) << "the locked file was not waited for";
        EXPECT_EQ(opened.error().message(), "sqlite: database is locked");
        EXPECT_EQ(inode_of(file), before);
        holder.reset();
        auto store = must(Store::open(file, limits()));
        EXPECT_EQ(inode_of(file), before);
        EXPECT_GE(sql_integer(store.connection().handle(), "SELECT COUNT(*) FROM marker"), 1);
    }
}

namespace {

// The lock file "<database>.lock" held by another process of the program (flock(2)).
class HeldLock {
  public:
    HeldLock(const fs::path& database, int operation)
        : fd_(::open((database.string() + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0 || ::flock(fd_, operation | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + database.string() + ".lock");
    }
    ~HeldLock() { ::close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

  private:
    int fd_;
};

} // namespace

// Every process of the program holds the lock file beside the database shared while it has the
// file open (a second store in this process holds it on its own descriptor, as another process
// would): a file that one finds unusable is not replaced while another uses it.
TEST(StoreLock, AFileInUseIsNotReplacedWhenAnotherStoreFindsItDamaged) {
    TempDir dir;
    auto file = dir / "chat.sqlite3";
    auto user = must(Store::open(file, limits()));
    auto finder = must(Store::open(file, limits()));
    const ino_t before = inode_of(file);
    // The finder reports the file damaged while the user goes on writing to it.
    auto replaced = must(Store::replace_damaged(std::move(finder)));
    must(user.put("s", std::vector<PutEntry>{{"k", "written after", json("1")}}));
    EXPECT_EQ(inode_of(file), before);
    EXPECT_EQ(must(replaced.get("s", "k", std::nullopt)).size(), 1u);
    RawDb raw(file);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM kv WHERE key = 'written after'"), 1);
}

TEST(StoreLock, AFileOfANewerBuildInUseFailsTheOpenAndIsKept) {
    TempDir dir;
    auto file = dir / "chat.sqlite3";
    write_marked_cache(file, "WAL");
    RawDb(file).exec("PRAGMA user_version = 2");
    const ino_t before = inode_of(file);
    // The newer build's process has the file open: it holds the lock shared.
    HeldLock newer_build(file, LOCK_SH);
    EXPECT_EQ(failure(Store::open(file, limits())),
              "io: the cache file is in use by another process and cannot be replaced (the cache "
              "file is from a newer build (schema 2))");
    EXPECT_EQ(inode_of(file), before);
    RawDb raw(file);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM marker"), 1);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
}

// Someone deletes the lock file, or moves another file over it, between the open and the lock:
// the lock taken is on the file at the name, which another process locking it (here its own
// descriptor, as flock(2) sees another process) finds taken.
TEST(FileLockName, TheLockIsTakenOnTheFileAtTheName) {
    const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
        {"deleted", [](const std::string& name) { fs::remove(name); }},
        {"another file moved over it",
         [](const std::string& name) {
             std::ofstream(name + ".new") << "";
             fs::rename(name + ".new", name);
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        TempDir dir;
        const std::string name = (dir / "chat.sqlite3.lock").string();
        auto lock = must(FileLock::open(name));
        change(name);
        ASSERT_TRUE(must(lock.take(FileLock::Mode::Exclusive, FileLock::Clock::now())));
        const int other = ::open(name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock is on a file no longer there";
        ::close(other);
    }
}

// A process replacing the file holds the lock exclusive; another waits for it no longer than
// the busy timeout, then fails its open and deletes nothing.
TEST(StoreLock, ALockHeldExclusiveFailsTheOpenAndLeavesTheFile) {
    TempDir dir;
    auto file = dir / "chat.sqlite3";
    write_marked_cache(file, "WAL");
    HeldLock replacer(file, LOCK_EX);
    EXPECT_EQ(failure(Store::open(file, limits())),
              "io: another process is replacing the cache file");
    RawDb raw(file);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM marker"), 1);
}

namespace {

constexpr auto READ_ONLY = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr auto READ_WRITE =
    READ_ONLY | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

// What Store::open says in a child process that has given up root (as root, file modes do not
// bind): "opened" or the open error's message; nullopt when root cannot be given up.
std::optional<std::string> open_without_root(const fs::path& file) {
    int answer[2];
    if (pipe(answer) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        close(answer[0]);
        constexpr uid_t NOBODY = 65534;
        if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
            _exit(77);
        auto opened = Store::open(file, limits());
        std::string said = opened ? "opened" : opened.error().message();
        (void)!write(answer[1], said.data(), said.size());
        _exit(0);
    }
    close(answer[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = read(answer[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    return said;
}

} // namespace

// A file this process may not write (its mode says read only) is never deleted, though its
// folder would allow it: the open fails naming why.
TEST(StoreOpen, AFileThatMayNotBeWrittenIsLeftAlone) {
    TempDir dir;
    auto file = dir / "chat.sqlite3";
    write_marked_cache(file, "DELETE");
    const ino_t before = inode_of(file);
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(file, READ_ONLY);

    auto said = open_without_root(file);
    if (!said)
        GTEST_SKIP() << "cannot give up root to make the file read-only";

    EXPECT_EQ(*said, "sqlite: attempt to write a readonly database");
    EXPECT_EQ(inode_of(file), before);
    RawDb raw(file);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM marker"), 1);
}

// A -wal or -shm left by another user lets the database be read but not written: that counts
// as a failed open, as a read-only database file does, and nothing is deleted.
TEST(StoreOpen, ACompanionThatMayNotBeWrittenFailsTheOpenAndIsLeftAlone) {
    const std::vector<std::string> cases[] = {{"-wal"}, {"-shm"}, {"-wal", "-shm"}};
    for (const auto& read_only : cases) {
        SCOPED_TRACE(read_only.front() + (read_only.size() > 1 ? " and " + read_only.back() : ""));
        TempDir dir;
        auto file = dir / "chat.sqlite3";
        {
            RawDb raw(file);
            int keep = 1; // the -wal and -shm stay when the connection closes
            ASSERT_EQ(sqlite3_file_control(raw.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep),
                      SQLITE_OK);
            raw.exec("PRAGMA journal_mode = WAL");
            raw.exec("CREATE TABLE marker (x)");
            raw.exec("INSERT INTO marker VALUES (1)");
            raw.exec("PRAGMA user_version = 1");
        }
        ASSERT_TRUE(fs::exists(file.string() + "-wal"));
        ASSERT_TRUE(fs::exists(file.string() + "-shm"));
        const ino_t before = inode_of(file);
        fs::permissions(dir.path(), fs::perms::all);
        for (const char* companion : {"", "-wal", "-shm"})
            fs::permissions(file.string() + companion, READ_WRITE);
        for (const auto& companion : read_only)
            fs::permissions(file.string() + companion, READ_ONLY);

        auto said = open_without_root(file);
        if (!said)
            GTEST_SKIP() << "cannot give up root to make the companions read-only";

        EXPECT_EQ(*said, "sqlite: attempt to write a readonly database");
        EXPECT_EQ(inode_of(file), before);
        RawDb raw(file);
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM marker"), 1);
    }
}

TEST(ScopeCheck, CountsBytesFromOneToTwoHundred) {
    struct Case {
        std::string scope;
        bool valid;
    };
    std::string two_hundred_multibyte;
    for (int i = 0; i < 100; ++i)
        two_hundred_multibyte += "\xC3\xA9"; // é: 2 bytes each
    const Case cases[] = {{"", false},
                          {"a", true},
                          {std::string(200, 'x'), true},
                          {std::string(201, 'x'), false},
                          {two_hundred_multibyte, true},
                          {two_hundred_multibyte + "a", false}};
    for (const auto& c : cases) {
        auto checked = check_scope(c.scope);
        EXPECT_EQ(checked.has_value(), c.valid) << c.scope.size();
        if (!checked) {
            EXPECT_EQ(checked.error().message(), "no such scope");
        }
    }
}

TEST(Clock, NowIsMillisecondsSinceTheEpoch) {
    auto now = now_ms();
    EXPECT_GT(now, 1'600'000'000'000);
    EXPECT_LT(now, 4'000'000'000'000);
}

namespace {

// A clock that reads whatever the test last set.
class SetClock {
  public:
    Clock clock() const {
        return [now = now_] { return *now; };
    }
    void set(std::int64_t ms) { *now_ = ms; }

  private:
    std::shared_ptr<std::int64_t> now_ = std::make_shared<std::int64_t>(0);
};

std::vector<std::string> column(Store& store, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(store.connection().handle(), sql.c_str(), -1, &stmt, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error(sql);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return out;
}

std::vector<TimelineIn> timelines_of(std::initializer_list<const char*> convs) {
    std::vector<TimelineIn> out;
    for (const char* conv : convs)
        out.push_back(TimelineIn{conv, fw::Json::array({message("m", 1)}), false, std::nullopt});
    return out;
}

} // namespace

TEST(Stamps, AClockSetBackDoesNotMakeANewScopeEvictItself) {
    SetClock clock;
    auto store = must(Store::open_in_memory(limits(300, 40, 2), clock.clock()));
    auto put = [&](const char* scope) {
        must(store.put(scope, std::vector<PutEntry>{{"k", "key", json("1")}}));
    };
    clock.set(10'000);
    put("a");
    clock.set(20'000);
    put("b");
    clock.set(5'000); // set back
    put("c");
    EXPECT_EQ(column(store, "SELECT scope FROM scopes ORDER BY used DESC"),
              (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(must(store.get("c", "k", std::nullopt)).size(), 1u);
    EXPECT_EQ(sql_integer(store.connection().handle(), "SELECT used FROM scopes WHERE scope = 'c'"),
              20'002); // one past the entries that b's put stamped 20'001
    // Use goes on in order while the clock lags: b is used again, then d is new; c goes.
    put("b");
    clock.set(6'000);
    put("d");
    EXPECT_EQ(column(store, "SELECT scope FROM scopes ORDER BY used DESC"),
              (std::vector<std::string>{"d", "b"}));
}

TEST(Stamps, AClockSetBackKeepsTheConversationOrderOfWritesAndTails) {
    SetClock clock;
    auto store = must(Store::open_in_memory(limits(300, 2, 4), clock.clock()));
    clock.set(20'000);
    must(store.put_timelines("s", timelines_of({"c1", "c2"})));
    clock.set(5'000); // set back
    must(store.put_timelines("s", timelines_of({"c3"})));
    // The new conversation is the most recent one: the oldest, c1, is evicted instead.
    EXPECT_EQ(column(store, "SELECT conv FROM convs ORDER BY used DESC"),
              (std::vector<std::string>{"c3", "c2"}));
    ASSERT_TRUE(must(store.tail("s", "c2", 10)));
    auto loaded = must(store.load("s", {}, 10, 10));
    ASSERT_EQ(loaded.timelines.size(), 2u);
    EXPECT_EQ(loaded.timelines[0].conv, "c2");
    EXPECT_EQ(loaded.timelines[1].conv, "c3");
    EXPECT_GT(loaded.timelines[1].at, 20'000);
}

TEST(Stamps, TheNewestStampOfAnExistingFileIsReadFromEveryStampColumn) {
    constexpr std::int64_t old = 1'000;
    constexpr std::int64_t clock_reads = 2'000'000'000'000;
    constexpr std::int64_t future = 9'000'000'000'000;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::int64_t scope_used, kv_at, conv_at, conv_used;
        std::int64_t expected; // the `used` of a scope recorded now
    };
    const Case cases[] = {
        {"all older than the clock", old, old, old, old, clock_reads},
        {"scopes.used newest", future, old, old, old, future + 1},
        {"kv.at newest", old, future, old, old, future + 1},
        {"convs.at newest", old, old, future, old, future + 1},
        {"convs.used newest", old, old, old, future, future + 1},
        {"the largest stamp stays", largest, old, old, old, largest},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto file = dir / "chat.sqlite3";
        (void)must(Store::open(file, limits()));
        {
            RawDb raw(file);
            raw.exec("INSERT INTO scopes VALUES ('old', " + std::to_string(c.scope_used) + ")");
            raw.exec("INSERT INTO kv VALUES ('old', 'k', 'key', '1', " + std::to_string(c.kv_at) +
                     ")");
            raw.exec("INSERT INTO convs VALUES ('old', 'c', 0, NULL, " + std::to_string(c.conv_at) +
                     ", " + std::to_string(c.conv_used) + ")");
        }
        SetClock clock;
        clock.set(clock_reads);
        auto store = must(Store::open(file, limits(), clock.clock()));
        must(store.put("new", std::vector<PutEntry>{}));
        EXPECT_EQ(
            sql_integer(store.connection().handle(), "SELECT used FROM scopes WHERE scope = 'new'"),
            c.expected)
            << c.name;
    }
}

TEST(ErrorKinds, OnlyAFileReportedCorruptOrNotADatabaseCountsAsDamaged) {
    const std::pair<Error, bool> cases[] = {
        {Error::sqlite(SQLITE_CORRUPT, "database disk image is malformed"), true},
        {Error::sqlite(SQLITE_CORRUPT_INDEX, "database disk image is malformed"), true},
        {Error::sqlite(SQLITE_CORRUPT_SEQUENCE, "database disk image is malformed"), true},
        {Error::sqlite(SQLITE_NOTADB, "file is not a database"), true},
        {Error::sqlite(SQLITE_ERROR, "no such table: kv"), false},
        {Error::sqlite(SQLITE_BUSY, "database is locked"), false},
        {Error::sqlite(SQLITE_FULL, "database or disk is full"), false},
        {Error::sqlite(SQLITE_IOERR_READ, "disk I/O error"), false},
        {Error::sqlite(SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed"), false},
        {Error::json("syntax error"), false},
        {Error::unavailable(Error::sqlite(SQLITE_NOTADB, "file is not a database")), false},
    };
    for (const auto& [error, damaged] : cases)
        EXPECT_EQ(error.damaged_file(), damaged) << error.message();
}

TEST(ErrorTexts, EachVariantHasItsMessageAndSerializesAsAString) {
    const std::pair<Error, std::string> cases[] = {
        {Error::sqlite(1, "no such table: kv"), "sqlite: no such table: kv"},
        {Error::json("syntax error"), "json: syntax error"},
        {Error::io("Permission denied"), "io: Permission denied"},
        {Error::schema(2), "the cache file is from a newer build (schema 2)"},
        {Error::schema(-5), "the cache file is from a newer build (schema -5)"},
        {Error::no_scope(), "no such scope"},
        {Error::unavailable(Error::io("Not a directory")),
         "the cache is unavailable: io: Not a directory"},
        {Error::stopped(), "the cache thread stopped"},
    };
    for (const auto& [error, message] : cases) {
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(error.to_json(), fw::Json(message).dump());
    }
}
