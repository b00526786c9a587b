// The cache's error value: every store operation and command fails with one of these variants,
// and its message text is what the page receives.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace orvane_cache {

// Thread: a plain value, passed between the worker and the command tasks.
class Error {
  public:
    struct Sqlite {
        int code = 0;        // the database layer's result code
        std::string message; // the database layer's own message
    };
    struct Json {
        std::string message; // the JSON reader's (or writer's) message
    };
    struct Io {
        std::string message; // the system's message
    };
    struct Schema {
        std::int64_t version = 0; // the file's user_version
    };
    struct NoScope {};
    struct Unavailable {
        std::string message; // the full message of the error that kept the store closed
    };
    struct Stopped {};
    using Variant = std::variant<Sqlite, Json, Io, Schema, NoScope, Unavailable, Stopped>;

    explicit Error(Variant value) : value_(std::move(value)) {}

    static Error sqlite(int code, std::string message) {
        return Error(Variant(Sqlite{code, std::move(message)}));
    }
    static Error json(std::string message) { return Error(Variant(Json{std::move(message)})); }
    static Error io(std::string message) { return Error(Variant(Io{std::move(message)})); }
    static Error schema(std::int64_t version) { return Error(Variant(Schema{version})); }
    static Error no_scope() { return Error(Variant(NoScope{})); }
    static Error unavailable(const Error& open_error) {
        return Error(Variant(Unavailable{open_error.message()}));
    }
    static Error stopped() { return Error(Variant(Stopped{})); }

    const Variant& value() const { return value_; }
    template <class V> bool is() const { return std::holds_alternative<V>(value_); }

    // True when SQLite reported the database file corrupt or not a database: the store must
    // start afresh, for the file will fail every later command as well.
    bool damaged_file() const;

    // The text the page receives when a command fails with this error.
    std::string message() const;
    // The message as one JSON string.
    std::string to_json() const;

  private:
    Variant value_;
};

template <class T> using Result = std::expected<T, Error>;

} // namespace orvane_cache
