// Message texts of the cache's errors.
#include <orvane_cache/error.hpp>

#include <framework/base/json.hpp>

#include <sqlite3.h>

namespace orvane_cache {

namespace {

// One overload per error alternative, each giving the text after its category prefix. `std::visit`
// will not compile if an alternative lacks one.
struct MessageOf {
    std::string operator()(const Error::Sqlite& e) const { return "sqlite: " + e.message; }
    std::string operator()(const Error::Json& e) const { return "json: " + e.message; }
    std::string operator()(const Error::Io& e) const { return "io: " + e.message; }
    std::string operator()(const Error::Schema& e) const {
        return "the cache file is from a newer build (schema " + std::to_string(e.version) + ")";
    }
    std::string operator()(const Error::NoScope&) const { return "no such scope"; }
    std::string operator()(const Error::Unavailable& e) const {
        return "the cache is unavailable: " + e.message;
    }
    std::string operator()(const Error::Stopped&) const { return "the cache thread stopped"; }
};

} // namespace

// Only SQLite errors can mean a damaged file. The low byte of an extended code gives the primary
// code, so every CORRUPT or NOTADB variant counts.
bool Error::damaged_file() const {
    const auto* failure = std::get_if<Sqlite>(&value_);
    if (!failure)
        return false;
    const int primary = failure->code & 0xff; // extended result codes are on
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string Error::message() const {
    return std::visit(MessageOf{}, value_);
}

// The message as one quoted and escaped JSON string literal.
std::string Error::to_json() const {
    std::string out;
    fw::json::append_string_literal(out, message());
    return out;
}

} // namespace orvane_cache
