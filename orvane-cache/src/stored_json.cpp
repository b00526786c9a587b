// The stored form of JSON values and the check of stored text read back.
#include <orvane_cache/stored_json.hpp>

namespace orvane_cache {

bool is_utf8(std::string_view text) {
    return fw::json::is_utf8(text);
}

namespace {

// Walks the value once: nesting depth and the encoding of every string and member name.
Result<void> check_writable(const fw::Json& value, std::size_t depth) {
    switch (value.type()) {
    case fw::Json::value_t::string:
        if (!fw::json::is_string_value(value.get_ref<const std::string&>()))
            return std::unexpected(Error::json("a string is not valid UTF-8"));
        return {};
    case fw::Json::value_t::array:
    case fw::Json::value_t::object: {
        if (depth + 1 > MAX_STORED_DEPTH)
            return std::unexpected(
                Error::json("nesting deeper than " + std::to_string(MAX_STORED_DEPTH) + " levels"));
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (value.is_object() && !fw::json::is_string_value(it.key()))
                return std::unexpected(Error::json("a member name is not valid UTF-8"));
            if (auto inner = check_writable(*it, depth + 1); !inner)
                return inner;
        }
        return {};
    }
    default:
        return {};
    }
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

Result<std::string> stored_form(const fw::Json& value) {
    if (auto writable = check_writable(value, 0); !writable)
        return std::unexpected(writable.error());
    return fw::json::dump(value); // checked above: every string is written as it is
}

Result<std::string_view> checked_stored(std::string_view text) {
    constexpr fw::json::ParseOptions options{.reject_repeated_members = false};
    if (!fw::json::is_valid(text, options)) {
        auto parsed = fw::json::parse(text, options);
        return std::unexpected(
            Error::json(parsed ? std::string("not a JSON document") : parsed.error()));
    }
    while (!text.empty() && is_json_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_json_space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace orvane_cache
