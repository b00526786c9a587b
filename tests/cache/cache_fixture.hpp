// Shared helpers of the cache tests: temp folders, a raw SQLite view of a database file, JSON
// literals and unwrapping of results.
#pragma once

#include <orvane_cache/store.hpp>

#include <framework/base/json.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <test_files.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace cache_test {

namespace fs = std::filesystem;
using namespace orvane_cache;

using test_files::TempDir;

// The value of a successful result; a failed one fails the test with the error's message.
template <class T> T must(Result<T> result) {
    if (!result)
        throw std::runtime_error("unexpected error: " + result.error().message());
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The message of a failed result; a success fails the test.
template <class T> std::string failure(const Result<T>& result) {
    if (result)
        throw std::runtime_error("expected an error, got success");
    return result.error().message();
}

// A JSON value from test text, read as the bridge reads a request: of a repeated name the later
// member wins, and a lone surrogate escape is kept.
inline fw::Json json(std::string_view text) {
    auto parsed = fw::json::parse(text, {.reject_repeated_members = false});
    if (!parsed)
        throw std::runtime_error("bad JSON literal: " + parsed.error());
    return *parsed;
}

// A second, plain connection to a database file: to look at it or to change it behind the
// store's back.
class RawDb {
  public:
    explicit RawDb(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
        sqlite3_busy_timeout(db_, 2000);
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + text);
        }
    }
    std::optional<std::string> text(const std::string& sql);
    std::int64_t integer(const std::string& sql);
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// The first column of the first row as text (NULL as nullopt); nullopt without a row.
inline std::optional<std::string> sql_text(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
    std::optional<std::string> out;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
}

inline std::int64_t sql_integer(sqlite3* db, const std::string& sql) {
    auto value = sql_text(db, sql);
    if (!value)
        throw std::runtime_error(sql + ": no value");
    return std::stoll(*value);
}

inline std::optional<std::string> RawDb::text(const std::string& sql) {
    return sql_text(db_, sql);
}
inline std::int64_t RawDb::integer(const std::string& sql) {
    return sql_integer(db_, sql);
}

inline CacheLimits limits(std::uint64_t messages = 300, std::uint64_t convs = 40,
                          std::uint64_t scopes = 4) {
    return CacheLimits{messages, convs, scopes};
}

// A message object with an id and a seq.
inline fw::Json message(const std::string& id, std::optional<std::int64_t> seq = std::nullopt) {
    fw::Json m = {{"id", id}, {"text", "body of " + id}};
    if (seq)
        m["seq"] = *seq;
    return m;
}

// A cache file with entries and a conversation whose pages after the first are overwritten
// with noise: the header and the schema on page 1 stay sound, so the file still opens.
inline void write_damaged_cache(const fs::path& file) {
    {
        auto store = must(Store::open(file, limits()));
        std::vector<PutEntry> entries;
        for (int i = 0; i < 200; ++i)
            entries.push_back({"k", "key " + std::to_string(i), fw::Json(std::string(100, 'v'))});
        must(store.put("s", entries));
        fw::Json list = fw::Json::array();
        for (int i = 0; i < 200; ++i)
            list.push_back(message(std::to_string(i), i));
        must(store.put_timelines("s", std::vector<TimelineIn>{{"c", list, false, {}}}));
    } // closing the last connection folds the WAL into the file and removes it
    RawDb probe(file);
    const auto page_size = probe.integer("PRAGMA page_size");
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), static_cast<std::size_t>(page_size) * 4);
    std::mt19937 noise(11);
    for (std::size_t i = static_cast<std::size_t>(page_size); i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(noise());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace cache_test
