// The SQLite connection, its statements, the statement cache and the transaction guard.
#include <orvane_cache/connection.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <climits>

namespace orvane_cache {

namespace {

// Names SQLite storage classes for `column_type_error`; any other code reads as "null".
const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "integer";
    case SQLITE_FLOAT:
        return "real";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "blob";
    default:
        return "null";
    }
}

} // namespace

// --- Statement ---------------------------------------------------------------------------

Statement::Statement(sqlite3_stmt* stmt, StatementCache* cache, void* home)
    : stmt_(stmt), cache_(cache), home_(home) {}

// Nulling the source's statement and home makes the moved-from destructor do nothing, so the
// handle is finalized or returned only once.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), cache_(other.cache_),
      home_(std::exchange(other.home_, nullptr)) {}

// A cached statement (home_ set) goes back to the cache for reuse; an uncached one from `prepare`
// is finalized.
Statement::~Statement() {
    if (!stmt_)
        return;
    if (home_) {
        // The reset ends any pending execution so the next user starts fresh. The bindings are
        // cleared because texts are bound `SQLITE_STATIC` and point at memory of the finished
        // caller.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cache_->give_back(home_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

Error Statement::error(int code) const {
    return Error::sqlite(code, sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

// Builds a message like "invalid column type text at index 2 (id), expected integer", with code
// SQLITE_MISMATCH.
Error Statement::column_type_error(int column, const char* expected) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return Error::sqlite(SQLITE_MISMATCH,
                         std::string("invalid column type ") +
                             storage_class_name(sqlite3_column_type(stmt_, column)) + " at index " +
                             std::to_string(column) + " (" + (name ? name : "?") + "), expected " +
                             expected);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
}

Result<void> Statement::bind(int index, std::int64_t value) {
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK)
        return std::unexpected(error(rc));
    return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
    // SQLite takes the length as an int, so longer texts are refused instead of being truncated by
    // the cast.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return std::unexpected(Error::sqlite(SQLITE_TOOBIG, "string or blob too big"));
    // `SQLITE_STATIC` makes SQLite use the caller's bytes without copying. The text must stay
    // alive as long as it remains bound and is used by a step.
    if (int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_STATIC);
        rc != SQLITE_OK)
        return std::unexpected(error(rc));
    return {};
}

Result<void> Statement::bind_null(int index) {
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK)
        return std::unexpected(error(rc));
    return {};
}

// True means a row is ready and false means the statement finished. On failure the statement is
// reset, after its error text has been captured, so it can be stepped again.
Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    auto failure = error(rc);
    sqlite3_reset(stmt_);
    return std::unexpected(std::move(failure));
}

// Steps to completion and ignores every row produced.
Result<void> Statement::execute() {
    for (;;) {
        auto row = step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return {};
    }
}

// The storage class is checked strictly with no conversion: a text "5" or a real fails.
Result<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER)
        return std::unexpected(column_type_error(column, "integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return std::nullopt;
    return integer(column);
}

// The view points into the statement's memory and stays valid only until the next step, reset or
// finalize.
Result<std::string_view> Statement::text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT)
        return std::unexpected(column_type_error(column, "text"));
    // Text is fetched before its byte count, the order SQLite needs for the count to match the
    // returned encoding.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    // A null pointer for a TEXT column signals a failure, reported with the connection's current
    // error code.
    if (!bytes)
        return std::unexpected(error(sqlite3_errcode(sqlite3_db_handle(stmt_))));
    return std::string_view(bytes, static_cast<std::size_t>(size));
}

Result<std::optional<std::string_view>> Statement::optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

// --- StatementCache ----------------------------------------------------------------------

StatementCache::~StatementCache() {
    // Every entry is finalized, whether idle or in use.
    for (auto& entry : entries_)
        sqlite3_finalize(entry.stmt);
}

// Reuses an idle entry with identical SQL and moves it to the front as most recently used. If the
// matching statement is already in use, nullptr is returned, so `cached` prepares a second copy.
// List splicing keeps the entry's address, which serves as `home`, stable.
sqlite3_stmt* StatementCache::take(std::string_view sql, void*& home) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->in_use || it->sql != sql)
            continue;
        it->in_use = true;
        entries_.splice(entries_.begin(), entries_, it);
        home = &entries_.front();
        return it->stmt;
    }
    return nullptr;
}

// New entries start in use, at the most recently used end.
void* StatementCache::add(std::string_view sql, sqlite3_stmt* stmt) {
    entries_.push_front(Entry{std::string(sql), stmt, true});
    return &entries_.front();
}

// Entries are matched by address; an unknown home is ignored. Returning a statement is the only
// point where the cache is trimmed.
void StatementCache::give_back(void* home) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [home](const Entry& entry) { return &entry == home; });
    if (it == entries_.end())
        return;
    it->in_use = false;
    entries_.splice(entries_.begin(), entries_, it);
    shrink();
}

// Counts idle and in-use entries alike.
bool StatementCache::holds(std::string_view sql) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [sql](const Entry& entry) { return entry.sql == sql; });
}

void StatementCache::shrink() {
    // Finalize idle statements from the least recently used end until the cache fits.
    auto it = entries_.end();
    // Entries in use are skipped, so the cache can stay above capacity while they are out and
    // shrinks on a later return.
    while (entries_.size() > capacity_ && it != entries_.begin()) {
        --it;
        if (it->in_use)
            continue;
        sqlite3_finalize(it->stmt);
        it = entries_.erase(it);
    }
}

// --- Connection --------------------------------------------------------------------------

void Connection::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

Connection::Connection(std::unique_ptr<sqlite3, Closer> db)
    : db_(std::move(db)), statements_(std::make_unique<StatementCache>(STATEMENT_CACHE_CAPACITY)) {}

Connection::~Connection() {
    // Cached statements go first so that the connection closes for real.
    statements_.reset();
}

Result<void> Connection::check_name(const std::string& name) {
    // `c_str()` would silently cut the name at the NUL, so such names are refused up front.
    if (name.find('\0') != std::string::npos)
        return std::unexpected(Error::sqlite(SQLITE_CANTOPEN, "file name holds a NUL byte"));
    return {};
}

Result<Connection> Connection::open(const std::string& name, int flags) {
    if (auto checked = check_name(name); !checked)
        return std::unexpected(checked.error());
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    // SQLite may hand back a handle even when opening fails, and wrapping it here closes it on
    // both paths.
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) {
        // The handle's own message is used when one exists, else the generic text for the code.
        std::string message = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
        return std::unexpected(Error::sqlite(rc, std::move(message)));
    }
    // Extended codes stay on for this connection; `Error::damaged_file` masks them back to primary
    // codes.
    sqlite3_extended_result_codes(db.get(), 1);
    return Connection(std::move(db));
}

Error Connection::last_error(int code) const {
    return Error::sqlite(code, sqlite3_errmsg(db_.get()));
}

// Runs each statement in the text in turn. SQLite allocates the error message, so it is released
// with `sqlite3_free` after being copied.
Result<void> Connection::execute_batch(const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return std::unexpected(Error::sqlite(rc, std::move(text)));
}

// An uncached statement, finalized by its own destructor. Finalizing a null stmt after a failure
// does nothing.
Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc =
        sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(last_error(rc));
    }
    return Statement(stmt, nullptr, nullptr);
}

// An idle cached copy is taken first. Otherwise the SQL is prepared with the persistent hint and
// registered in the cache as already in use.
Result<Statement> Connection::cached(std::string_view sql) {
    void* home = nullptr;
    if (sqlite3_stmt* stmt = statements_->take(sql, home))
        return Statement(stmt, statements_.get(), home);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(last_error(rc));
    }
    return Statement(stmt, statements_.get(), statements_->add(sql, stmt));
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
    if (int rc = sqlite3_busy_timeout(db_.get(), milliseconds); rc != SQLITE_OK)
        return std::unexpected(last_error(rc));
    return {};
}

bool Connection::autocommit() const {
    return sqlite3_get_autocommit(db_.get()) != 0;
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_.get());
}

// --- Transaction -------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& connection) {
    // DEFERRED takes no lock until the first read or write.
    if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun)
        return std::unexpected(begun.error());
    return Transaction(connection);
}

// IMMEDIATE takes the write lock at once, so a busy database fails here rather than midway through
// the writes.
Result<Transaction> Transaction::begin_immediate(Connection& connection) {
    if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun)
        return std::unexpected(begun.error());
    return Transaction(connection);
}

Transaction::~Transaction() {
    roll_back_if_open();
}

// After a failed COMMIT, the transaction is rolled back if SQLite still has one open. Both paths
// clear the connection, so the destructor does nothing more.
Result<void> Transaction::commit() {
    auto committed = connection_->execute_batch("COMMIT");
    if (!committed) {
        roll_back_if_open();
        connection_ = nullptr;
        return committed;
    }
    connection_ = nullptr;
    return {};
}

// The autocommit check skips the ROLLBACK when SQLite has already ended the transaction itself. A
// failing rollback is ignored.
void Transaction::roll_back_if_open() {
    if (connection_ && !connection_->autocommit())
        (void)connection_->execute_batch("ROLLBACK");
}

} // namespace orvane_cache
