// The shared argument reader with the framework's invalid-argument message.
#include <framework/base/json.hpp>
#include <framework/core/args.hpp>

namespace fw {

// Renders a value's kind for the invalid-argument messages. Booleans and numbers show their value,
// for example 3.5 gives "floating point `3.5`". Strings, arrays and objects give only their kind,
// so their contents never appear in a message.
std::string Args::describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "a sequence";
    case Json::value_t::object:
        return "a map";
    default:
        return "an unsupported value";
    }
}

// For example, key "path", command "open" and reason "missing required key" give "invalid args
// `path` for command `open`: missing required key".
std::string Args::invalid(std::string_view key, std::string_view reason) const {
    std::string message = "invalid args `";
    message.append(key).append("` for command `").append(name_).append("`: ").append(reason);
    return message;
}

// Gives null when the arguments are not an object or lack the key. The pointer refers into args_,
// so it lives only as long as those arguments.
const Json* Args::optional_value(std::string_view key) const {
    if (!args_.is_object())
        return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

std::expected<const Json*, std::string> Args::value(std::string_view key) const {
    const Json* found = optional_value(key);
    if (found == nullptr)
        return std::unexpected(invalid(key, "missing required key"));
    return found;
}

// A missing key, a non-string and text that is not valid UTF-8 each fail with their own message.
// On success the string is returned as a copy.
std::expected<std::string, std::string> Args::text(std::string_view key) const {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    if (!(*found)->is_string())
        return std::unexpected(
            invalid(key, "invalid type: " + describe(**found) + ", expected a string"));
    const auto& text = (*found)->get_ref<const std::string&>();
    if (!json::is_utf8(text)) // a lone surrogate escape: not text a command can use
        return std::unexpected(invalid(key, "not valid UTF-8"));
    return text;
}

// Unlike text, an absent key and an explicit null both give an empty optional rather than an
// error. A value of any other non-string type is still rejected.
std::expected<std::optional<std::string>, std::string>
Args::optional_text(std::string_view key) const {
    const Json* found = optional_value(key);
    if (found == nullptr || found->is_null())
        return std::optional<std::string>{};
    if (!found->is_string())
        return std::unexpected(
            invalid(key, "invalid type: " + describe(*found) + ", expected a string"));
    const auto& text = found->get_ref<const std::string&>();
    if (!json::is_utf8(text))
        return std::unexpected(invalid(key, "not valid UTF-8"));
    return std::optional<std::string>(text);
}

std::expected<bool, std::string> Args::boolean(std::string_view key) const {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    if (!(*found)->is_boolean())
        return std::unexpected(
            invalid(key, "invalid type: " + describe(**found) + ", expected a boolean"));
    return (*found)->get<bool>();
}

// Accepts integers stored signed or unsigned. An unsigned value above INT64_MAX fails as an
// invalid value, e.g. 9223372036854775808 gives "invalid value: integer `9223372036854775808`,
// expected i64". Floats and other kinds fail as an invalid type.
std::expected<std::int64_t, std::string> Args::integer(std::string_view key) const {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    const Json& v = **found;
    // is_number_integer also holds for unsigned values, so those are excluded here and
    // range-checked in the branch below.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(u);
        return std::unexpected(
            invalid(key, "invalid value: integer `" + v.dump() + "`, expected i64"));
    }
    return std::unexpected(invalid(key, "invalid type: " + describe(v) + ", expected i64"));
}

// Only a value stored as unsigned passes. A signed integer such as -1 gives "invalid value:
// integer `-1`, expected u64", and non-integers give an invalid-type message.
std::expected<std::uint64_t, std::string> Args::unsigned_integer(std::string_view key) const {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    const Json& v = **found;
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    if (v.is_number_integer())
        return std::unexpected(
            invalid(key, "invalid value: integer `" + v.dump() + "`, expected u64"));
    return std::unexpected(invalid(key, "invalid type: " + describe(v) + ", expected u64"));
}

} // namespace fw
