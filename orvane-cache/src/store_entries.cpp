// Scopes (recording, eviction, dropping) and the key-value entries: get, put, clear_kind,
// clear and stats.
#include "sql.hpp"

#include <orvane_cache/store.hpp>
#include <orvane_cache/stored_json.hpp>

namespace orvane_cache {

namespace {

// The primary key of kv is (scope, kind, key), so this gives one row at most; get binds it once
// per requested key through the same cached statement.
constexpr std::string_view SELECT_ENTRY =
    "SELECT value, at FROM kv WHERE scope = ?1 AND kind = ?2 AND key = ?3";
// Here the key comes first, so entry_from is told to start reading at column 1 rather than 0.
constexpr std::string_view SELECT_KIND =
    "SELECT key, value, at FROM kv WHERE scope = ?1 AND kind = ?2";
// A second put of the same scope, kind and key replaces the stored value and its time in place of
// adding a row.
constexpr std::string_view UPSERT_ENTRY =
    "INSERT INTO kv (scope, kind, key, value, at) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT (scope, kind, key) DO UPDATE SET value = excluded.value, at = excluded.at";
constexpr std::string_view DELETE_ENTRY =
    "DELETE FROM kv WHERE scope = ?1 AND kind = ?2 AND key = ?3";

// Reads the stored value (checked) and the time of a kv row, starting at `column`.
Result<Entry> entry_from(const Statement& row, std::string_view kind, std::string_view key,
                         int column) {
    // The value sits at `column` and its time at `column + 1`: columns 0 and 1 for SELECT_ENTRY, 1
    // and 2 for SELECT_KIND.
    auto value = row.text(column);
    if (!value)
        return std::unexpected(value.error());
    // The checked text is later written into the result JSON raw, without escaping, so it is
    // checked here.
    auto checked = checked_stored(*value);
    if (!checked)
        return std::unexpected(checked.error());
    auto at = row.integer(column + 1);
    if (!at)
        return std::unexpected(at.error());
    return Entry{std::string(kind), std::string(key), std::string(*checked), *at};
}

} // namespace

Result<void> Store::touch_scope(std::string_view scope) {
    // Taken before either statement, so the refresh and the insert both record the same stamp.
    const auto now = stamp();
    if (!now)
        return std::unexpected(now.error());
    if (auto refreshed = sql::run(
            connection_.prepare("UPDATE scopes SET used = ?2 WHERE scope = ?1"), scope, *now);
        !refreshed)
        return refreshed;
    // A row changed means the scope was already recorded; only a new scope can push the count over
    // max_scopes.
    if (connection_.changes() > 0)
        return {}; // refreshing a known scope evicts nothing
    if (auto recorded = sql::run(
            connection_.prepare("INSERT INTO scopes (scope, used) VALUES (?1, ?2)"), scope, *now);
        !recorded)
        return recorded;

    // Newest first, skipping max_scopes rows (LIMIT -1 means no limit): with max_scopes 3 and four
    // scopes, the least recently used one comes back. The new scope has the newest stamp, so it is
    // listed only when max_scopes is 0.
    auto surplus = sql::texts(
        connection_.prepare("SELECT scope FROM scopes ORDER BY used DESC LIMIT -1 OFFSET ?1"),
        sql::saturated(limits_.max_scopes));
    if (!surplus)
        return std::unexpected(surplus.error());
    for (const auto& old : *surplus) {
        if (auto dropped = drop_scope(old); !dropped)
            return dropped;
    }
    return {};
}

Result<void> Store::drop_scope(std::string_view scope) {
    // The scopes row goes last, after the rows that name the scope; callers run this inside their
    // transaction.
    for (const char* sql :
         {"DELETE FROM kv WHERE scope = ?1", "DELETE FROM convs WHERE scope = ?1",
          "DELETE FROM messages WHERE scope = ?1", "DELETE FROM scopes WHERE scope = ?1"}) {
        if (auto deleted = sql::run(connection_.prepare(sql), scope); !deleted)
            return deleted;
    }
    return {};
}

Result<std::vector<Entry>> Store::get(std::string_view scope, std::string_view kind,
                                      const std::optional<std::vector<std::string>>& keys) {
    if (auto valid = check_scope(scope); !valid)
        return std::unexpected(valid.error());
    std::vector<Entry> entries;
    // One lookup per listed key, in the list's order: missing keys are skipped, a repeated key
    // gives its entry twice, and an empty list gives no entries.
    if (keys) {
        auto query = connection_.cached(SELECT_ENTRY);
        if (!query)
            return std::unexpected(query.error());
        for (const auto& key : *keys) {
            auto entry = sql::first_row(
                *query, [&](const Statement& row) { return entry_from(row, kind, key, 0); }, scope,
                kind, std::string_view(key));
            if (!entry)
                return std::unexpected(entry.error());
            if (*entry)
                entries.push_back(std::move(**entry));
        }
        return entries;
    }
    // Without a key list, every entry of the kind in the scope is returned.
    auto read = sql::each_row(
        connection_.cached(SELECT_KIND),
        [&](const Statement& row) -> Result<void> {
            auto key = row.text(0);
            if (!key)
                return std::unexpected(key.error());
            auto entry = entry_from(row, kind, *key, 1);
            if (!entry)
                return std::unexpected(entry.error());
            entries.push_back(std::move(*entry));
            return {};
        },
        scope, kind);
    if (!read)
        return std::unexpected(read.error());
    return entries;
}

Result<void> Store::put(std::string_view scope, std::span<const PutEntry> entries) {
    if (auto valid = check_scope(scope); !valid)
        return valid;
    // The scope refresh and every entry change run inside one in_transaction call.
    return in_transaction(connection_, [&]() -> Result<void> {
        if (auto touched = touch_scope(scope); !touched)
            return touched;
        auto upsert = connection_.cached(UPSERT_ENTRY);
        if (!upsert)
            return std::unexpected(upsert.error());
        auto remove = connection_.cached(DELETE_ENTRY);
        if (!remove)
            return std::unexpected(remove.error());
        // One stamp for the whole batch, taken after touch_scope's, so every entry's time is later
        // than the scope's used time.
        const auto stamped = stamp();
        if (!stamped)
            return std::unexpected(stamped.error());
        const std::int64_t at = *stamped;
        for (const auto& entry : entries) {
            Result<void> done;
            // An absent value or a JSON null deletes the key instead of storing it.
            if (entry.value && !entry.value->is_null()) {
                auto text = stored_form(*entry.value);
                if (!text)
                    return std::unexpected(text.error());
                done = sql::run(*upsert, scope, std::string_view(entry.kind),
                                std::string_view(entry.key), std::string_view(*text), at);
            } else {
                done = sql::run(*remove, scope, std::string_view(entry.kind),
                                std::string_view(entry.key));
            }
            if (!done)
                return done;
        }
        return {};
    });
}

Result<void> Store::clear_kind(std::string_view scope, std::string_view kind) {
    if (auto valid = check_scope(scope); !valid)
        return valid;
    // Unlike put, this neither refreshes the scope nor records it.
    return sql::run(connection_.prepare("DELETE FROM kv WHERE scope = ?1 AND kind = ?2"), scope,
                    kind);
}

Result<void> Store::clear(const std::optional<std::string>& scope) {
    // With a scope, only that scope goes; without one, all four tables are emptied.
    auto cleared = in_transaction(connection_, [&]() -> Result<void> {
        if (scope)
            return drop_scope(*scope);
        for (const char* sql : {"DELETE FROM kv", "DELETE FROM convs", "DELETE FROM messages",
                                "DELETE FROM scopes"}) {
            if (auto deleted = connection_.execute_batch(sql); !deleted)
                return deleted;
        }
        return {};
    });
    // VACUUM runs only after a full clear and outside the transaction, as SQLite cannot vacuum
    // inside one.
    if (!cleared || scope)
        return cleared;
    return connection_.execute_batch("VACUUM");
}

Result<Stats> Store::stats() {
    // Each slot of values holds the answer of the query at the same index in queries.
    std::int64_t values[6] = {};
    const char* queries[6] = {"PRAGMA page_count",
                              "PRAGMA page_size",
                              "SELECT COUNT(*) FROM scopes",
                              "SELECT COUNT(*) FROM convs",
                              "SELECT COUNT(*) FROM messages",
                              "SELECT COUNT(*) FROM kv"};
    for (int i = 0; i < 6; ++i) {
        auto value = sql::first_row(connection_.prepare(queries[i]),
                                    [](const Statement& row) { return row.integer(0); });
        if (!value)
            return std::unexpected(value.error());
        // A query that answers no row is reported as an SQLite error with code 0.
        if (!*value)
            return std::unexpected(Error::sqlite(0, std::string(queries[i]) + " gave no row"));
        values[i] = **value;
    }
    // The file size is page_count times page_size: 25 pages of 4096 bytes give 102400.
    return Stats{.scopes = values[2],
                 .convs = values[3],
                 .messages = values[4],
                 .entries = values[5],
                 .bytes = values[0] * values[1]};
}

} // namespace orvane_cache
