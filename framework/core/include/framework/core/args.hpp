// Reading a command's named arguments with the framework's invalid-argument message:
// "invalid args `KEY` for command `NAME`: REASON"; and the page argument readers of command
// tables (see "framework/command.hpp"), e.g. `fw::arg::text("title")`.
#pragma once

#include <framework/core/command.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Thread: the caller's; reads the invoke's arguments without copying them.
class Args {
  public:
    explicit Args(const Invoke& invoke) : name_(invoke.name), args_(invoke.args) {}
    Args(std::string_view command, const Json& args) : name_(command), args_(args) {}

    // A JSON string of valid UTF-8 (one holding a lone surrogate escape is refused).
    std::expected<std::string, std::string> text(std::string_view key) const;
    // The same, or null or absent (the last two give nullopt).
    std::expected<std::optional<std::string>, std::string>
    optional_text(std::string_view key) const;
    // true or false.
    std::expected<bool, std::string> boolean(std::string_view key) const;
    // A JSON integer in the signed 64-bit range; a number with a fraction is refused.
    std::expected<std::int64_t, std::string> integer(std::string_view key) const;
    // A JSON integer in the unsigned 64-bit range.
    std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key) const;
    // Any JSON value that is present (null included).
    std::expected<const Json*, std::string> value(std::string_view key) const;
    // The value or nullptr when absent.
    const Json* optional_value(std::string_view key) const;

    // The invalid-argument message for `key` with the given reason.
    std::string invalid(std::string_view key, std::string_view reason) const;

    // Short description of a JSON value's type for reasons ("a string", "an integer", ...).
    static std::string describe(const Json& value);

  private:
    std::string_view name_;
    const Json& args_;
};

// Page argument readers for command tables: each reads one key with the matching `Args` call.
namespace arg {

namespace detail {
template <class> struct reader_of;
template <class R, class Reader, class... A> struct reader_of<R (Reader::*)(A...) const> {
    using type = Reader;
};
template <class R, class Reader, class... A> struct reader_of<R (Reader::*)(A...)> {
    using type = Reader;
};
} // namespace detail

// Reads `key` with the member `Read` of a reader made from the invoke: `Args`, or a part's own
// reader built the same way (its refusals then say the same as the framework's).
template <auto Read> struct PageReader {
    std::string_view key;
    auto read(Invoke& invoke) const {
        using Reader = typename detail::reader_of<decltype(Read)>::type;
        return (Reader(invoke).*Read)(key);
    }
};
// A page reader for a reader member that the framework does not name itself.
template <auto Read> constexpr PageReader<Read> with(std::string_view key) {
    return {key};
}

// A JSON string.
constexpr PageReader<&Args::text> text(std::string_view key) {
    return {key};
}
// A JSON string, null or absent (the last two give nullopt).
constexpr PageReader<&Args::optional_text> optional_text(std::string_view key) {
    return {key};
}
// true or false.
constexpr PageReader<&Args::boolean> boolean(std::string_view key) {
    return {key};
}
// A JSON integer in the signed 64-bit range.
constexpr PageReader<&Args::integer> integer(std::string_view key) {
    return {key};
}
// A JSON integer in the unsigned 64-bit range.
constexpr PageReader<&Args::unsigned_integer> unsigned_integer(std::string_view key) {
    return {key};
}

// Any JSON value that is present (null included), handed over as `const Json&`.
struct ValueReader {
    std::string_view key;
    std::expected<const Json*, std::string> read(Invoke& invoke) const {
        return Args(invoke).value(key);
    }
    static const Json& pass(const Json* value) { return *value; }
};
constexpr ValueReader value(std::string_view key) {
    return {key};
}

// The value or nullptr when absent; never fails.
struct OptionalValueReader {
    std::string_view key;
    std::expected<const Json*, std::string> read(Invoke& invoke) const {
        return Args(invoke).optional_value(key);
    }
};
constexpr OptionalValueReader optional_value(std::string_view key) {
    return {key};
}

} // namespace arg

} // namespace fw
