// A thin owner of one SQLite connection: prepared statements (fresh or from a small
// least-recently-used cache), batches, and the deferred-transaction guard.
#pragma once

#include <orvane_cache/error.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane_cache {

class StatementCache;

// One prepared statement. A fresh statement is finalized when it goes out of scope; one taken
// from the cache is reset and handed back to it instead. Thread: the connection's.
class Statement {
  public:
    // `home` is the cache entry the statement came from, or nullptr for a fresh statement.
    Statement(sqlite3_stmt* stmt, StatementCache* cache, void* home);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Makes the statement ready to run again; the bound values stay.
    void reset();
    // Parameters are numbered as in the SQL text (?1, ?2, ...). Bound text is not copied: it
    // must stay alive until the statement has run.
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, std::string_view text);
    Result<void> bind_null(int index);

    // Runs one step: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Runs the statement to its end, ignoring any rows.
    Result<void> execute();

    // Columns of the current row. A column of another storage class than asked for fails
    // with a Sqlite error (NULL included, except where the result is optional).
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    Result<std::string_view> text(int column) const;
    Result<std::optional<std::string_view>> optional_text(int column) const;

  private:
    Error error(int code) const;
    Error column_type_error(int column, const char* expected) const;
    sqlite3_stmt* stmt_;
    StatementCache* cache_;
    void* home_;
};

// The prepared statements kept for reuse, keyed by their SQL text, most recently used first.
// A statement in use is never finalized; when the cache holds more than its capacity, the least
// recently used idle statements are finalized. Thread: the connection's.
class StatementCache {
  public:
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache();

    // An idle statement for `sql`, now marked in use and most recently used; nullptr when
    // there is none. `home` receives its cache entry.
    sqlite3_stmt* take(std::string_view sql, void*& home);
    // Adds a newly prepared statement, in use; returns its cache entry.
    void* add(std::string_view sql, sqlite3_stmt* stmt);
    // Marks the statement of `home` idle again (after it was reset) and finalizes surplus ones.
    void give_back(void* home);

    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }
    // True when a statement for `sql` is held (idle or in use).
    bool holds(std::string_view sql) const;

  private:
    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };
    void shrink();
    std::size_t capacity_;
    std::list<Entry> entries_;
};

// Owns one SQLite connection. Thread: whichever thread owns it (the cache worker); the
// connection is opened without SQLite's own mutex.
class Connection {
  public:
    static constexpr std::size_t STATEMENT_CACHE_CAPACITY = 16;

    // Opens `name` (a file path, a URI or ":memory:") with the given open flags.
    static Result<Connection> open(const std::string& name, int flags);
    // Whether SQLite can take `name` at all (it stops at a NUL byte).
    static Result<void> check_name(const std::string& name);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection();

    // Runs one or more statements without parameters; rows are ignored.
    Result<void> execute_batch(const std::string& sql);
    // A statement prepared for this use only.
    Result<Statement> prepare(std::string_view sql);
    // A statement from the statement cache, prepared on first use.
    Result<Statement> cached(std::string_view sql);

    Result<void> set_busy_timeout(int milliseconds);
    // True when no transaction is open.
    bool autocommit() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // The connection's most recent error as a Sqlite error.
    Error last_error(int code) const;

    sqlite3* handle() const { return db_.get(); }
    const StatementCache& statement_cache() const { return *statements_; }

  private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    Connection(std::unique_ptr<sqlite3, Closer> db);
    // Declared first so that it is destroyed last, after every cached statement.
    std::unique_ptr<sqlite3, Closer> db_;
    std::unique_ptr<StatementCache> statements_;
};

// A deferred transaction: begun by begin(), ended by commit(). Leaving it open (an error or
// an exception) rolls it back when the connection is still inside a transaction.
// begin_immediate() takes the write lock at once instead, for work that must read and then
// write without another connection writing in between. Thread: the connection's.
class Transaction {
  public:
    static Result<Transaction> begin(Connection& connection);
    static Result<Transaction> begin_immediate(Connection& connection);
    Transaction(Transaction&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    void roll_back_if_open();
    Connection* connection_;
};

// Runs `body` inside the transaction just begun and commits; any failure rolls it back and is
// returned (the first one).
template <class Body>
auto commit_after(Result<Transaction> transaction, Body&& body) -> decltype(body()) {
    if (!transaction)
        return std::unexpected(transaction.error());
    auto result = body();
    if (!result)
        return result;
    if (auto committed = transaction->commit(); !committed)
        return std::unexpected(committed.error());
    return result;
}

// Runs `body` inside one deferred transaction and commits; any failure rolls it back and is
// returned (the first one).
template <class Body> auto in_transaction(Connection& connection, Body&& body) -> decltype(body()) {
    return commit_after(Transaction::begin(connection), std::forward<Body>(body));
}

// As in_transaction, in a transaction that holds the write lock from its start.
template <class Body>
auto in_immediate_transaction(Connection& connection, Body&& body) -> decltype(body()) {
    return commit_after(Transaction::begin_immediate(connection), std::forward<Body>(body));
}

} // namespace orvane_cache
