// The JSON text checks, the compact writer with raw splicing and typed records.
#include "json_text.hpp"

#include <framework/base/ascii.hpp>
#include <framework/base/json.hpp>

#include <charconv>

namespace fw::json {
namespace {

void append_utf8_replacement(std::string& out) {
    out += "\xEF\xBF\xBD";
}

} // namespace

// True when every byte outside plain runs begins a sequence that utf8_sequence_length accepts; an
// empty text is true. Unlike is_string_value, a lone surrogate in its three-byte form makes this
// false.
bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        i = detail::plain_run_end(text, i); // plain ASCII in runs
        if (i == text.size())
            break;
        const std::size_t n = detail::utf8_sequence_length(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

bool is_string_value(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Plain ASCII, the bulk of most texts, is passed over in runs.
        i = detail::plain_run_end(text, i);
        if (i == text.size())
            break;
        std::size_t n = detail::utf8_sequence_length(text, i);
        if (n == 0 && detail::lone_surrogate_at(text, i) != 0)
            n = 3;
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

namespace {

// 24 characters hold any 64-bit value, since the longest, the most negative int64, is 20 with its
// sign. to_chars writes no terminator, so only [digits, written.ptr) is appended.
template <class Integer> void append_integer(std::string& out, Integer number) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, written.ptr);
}

// Writes JSON with no whitespace at all, recursing once per level of nesting. Members come out in
// the object type's iteration order, and names are escaped by append_string_literal just like
// string values.
void append_compact(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
            if (!first)
                out += ',';
            first = false;
            append_string_literal(out, name);
            out += ':';
            append_compact(out, member);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value.get_ref<const Json::array_t&>()) {
            if (!first)
                out += ',';
            first = false;
            append_compact(out, element);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        append_string_literal(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::number_integer:
        append_integer(out, value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        append_integer(out, value.get<std::uint64_t>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::null:
        out += "null";
        return;
    // Any type not listed above, floating point among them, goes through the library's own dump.
    default: // floating point: as the library writes it (shortest text that reads back)
        out += value.dump();
        return;
    }
}

} // namespace

std::string dump(const Json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

// Indents by two spaces. ensure_ascii false keeps non-ASCII bytes as they are, and the replace
// handler substitutes invalid UTF-8 instead of throwing.
std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void append_string_literal(std::string& out, std::string_view text) {
    constexpr auto hex = ascii::HEX_DIGITS_LOWER;
    // The reservation assumes no escapes; any escaped character grows the string past it.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // A run of printable ASCII other than '"' and '\\' goes out as it is, in one copy.
        const std::size_t run = i;
        i = detail::plain_run_end(text, i);
        out.append(text.substr(run, i - run));
        if (i == text.size())
            break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = detail::utf8_sequence_length(text, i);
            if (n != 0) {
                out.append(text.substr(i, n));
                i += n;
            } else if (const unsigned unit = detail::lone_surrogate_at(text, i); unit != 0) {
                out += "\\u";
                out += hex[unit >> 12];
                out += hex[(unit >> 8) & 0xF];
                out += hex[(unit >> 4) & 0xF];
                out += hex[unit & 0xF];
                i += 3;
            } else {
                // A byte that starts neither a valid sequence nor a lone surrogate is replaced by
                // the replacement character, and only that one byte is consumed.
                append_utf8_replacement(out);
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

// In the object form, each field is looked up by name, an absent one gets nullptr, and other
// members are ignored. Every pointer points into `value`, so the record must not be used after
// `value` changes or is destroyed.
std::expected<Record, std::string> Record::read(const Json& value,
                                                std::initializer_list<std::string_view> fields,
                                                bool allow_array_form) {
    Record record;
    if (value.is_object()) {
        for (auto field : fields) {
            auto it = value.find(std::string(field));
            record.members_.emplace_back(std::string(field), it == value.end() ? nullptr : &*it);
        }
        return record;
    }
    // In the array form, elements match fields by position. A shorter array leaves the trailing
    // fields null: fields {a, b, c} with [1, 2] give c = nullptr. A longer array is refused.
    if (value.is_array() && allow_array_form) {
        if (value.size() > fields.size())
            return std::unexpected("expected at most " + std::to_string(fields.size()) +
                                   " elements");
        std::size_t index = 0;
        for (auto field : fields) {
            record.members_.emplace_back(std::string(field),
                                         index < value.size() ? &value[index] : nullptr);
            ++index;
        }
        return record;
    }
    return std::unexpected(
        std::string(allow_array_form ? "expected an object or an array" : "expected an object"));
}

// This is a linear search in field order. A name that was never passed to read() yields nullptr,
// the same as an absent member.
const Json* Record::get(std::string_view field) const {
    for (const auto& [name, member] : members_)
        if (name == field)
            return member;
    return nullptr;
}

// Writes the comma between values. No comma is written for the value right after a key, since the
// key already took it, or for the first value of a container. At top level, where the stack is
// empty, nothing is written.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_in_container_.empty()) {
        if (!first_in_container_.back())
            out_ += ',';
        first_in_container_.back() = false;
    }
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    first_in_container_.push_back(true);
    return *this;
}
// Must pair with an earlier begin_object, because it pops the innermost entry of the comma stack.
Writer& Writer::end_object() {
    out_ += '}';
    first_in_container_.pop_back();
    return *this;
}
Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    first_in_container_.push_back(true);
    return *this;
}
Writer& Writer::end_array() {
    out_ += ']';
    first_in_container_.pop_back();
    return *this;
}
// The key passes through before_value so that any comma precedes the name; after_key_ then keeps a
// second comma from appearing before its value.
Writer& Writer::key(std::string_view name) {
    before_value();
    append_string_literal(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}
Writer& Writer::string(std::string_view text) {
    before_value();
    append_string_literal(out_, text);
    return *this;
}
Writer& Writer::integer(std::int64_t number) {
    before_value();
    out_ += std::to_string(number);
    return *this;
}
Writer& Writer::unsigned_integer(std::uint64_t number) {
    before_value();
    out_ += std::to_string(number);
    return *this;
}
// The library formats the number, so the text matches what dump() writes for a floating value.
Writer& Writer::number(double number) {
    before_value();
    out_ += Json(number).dump();
    return *this;
}
Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}
Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}
// The text is spliced in as given and counts as one value for comma placement, so the caller must
// pass exactly one complete JSON value.
Writer& Writer::raw(std::string_view valid_json) {
    before_value();
    out_.append(valid_json);
    return *this;
}
Writer& Writer::value(const Json& value) {
    before_value();
    // The value is written compactly through dump(), so it takes one comma slot however large it
    // is.
    out_ += dump(value);
    return *this;
}

} // namespace fw::json
