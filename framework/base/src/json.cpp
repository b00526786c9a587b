// Strict JSON parsing (repeated members, depth cap, trailing whitespace only) and the compact
// writer with raw splicing.
#include "framework/json.hpp"

#include "framework/ascii.hpp"

#include <charconv>
#include <unordered_set>

namespace fw::json {
namespace {

std::string clean_message(std::string_view what) {
    // nlohmann prefixes its messages with "[json.exception.kind.id] ".
    if (!what.empty() && what.front() == '[') {
        if (auto end = what.find("] "); end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// Checks repeated members and depth while an inner handler builds (or skips) the value.
template <class Inner> class CheckingSax {
  public:
    CheckingSax(Inner& inner, const ParseOptions& options) : inner_(inner), options_(options) {}

    bool null() { return inner_.null(); }
    bool boolean(bool v) { return inner_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return inner_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return inner_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        return inner_.number_float(v, s);
    }
    bool string(Json::string_t& v) { return inner_.string(v); }
    bool binary(Json::binary_t& v) { return inner_.binary(v); }
    bool start_object(std::size_t n) {
        if (!enter())
            return false;
        if (options_.reject_repeated_members)
            names_.emplace_back();
        return inner_.start_object(n);
    }
    bool key(Json::string_t& name) {
        if (options_.reject_repeated_members && !names_.back().insert(name).second) {
            error = "repeated member `" + name + "`";
            return false;
        }
        return inner_.key(name);
    }
    bool end_object() {
        --depth_;
        if (options_.reject_repeated_members)
            names_.pop_back();
        return inner_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && inner_.start_array(n); }
    bool end_array() {
        --depth_;
        return inner_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = clean_message(e.what());
        return false;
    }

    std::string error;

  private:
    bool enter() {
        if (++depth_ > options_.max_depth) {
            error = "nesting deeper than " + std::to_string(options_.max_depth) + " levels";
            return false;
        }
        return true;
    }
    Inner& inner_;
    const ParseOptions& options_;
    std::size_t depth_ = 0;
    std::vector<std::unordered_set<std::string>> names_;
};

template <class Inner>
std::expected<void, std::string> run(std::string_view text, Inner& inner,
                                     const ParseOptions& options) {
    CheckingSax<Inner> sax(inner, options);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                             true);
    } catch (const Json::exception& e) {
        return std::unexpected(clean_message(e.what()));
    }
    if (!ok)
        return std::unexpected(sax.error.empty() ? std::string("invalid JSON") : sax.error);
    return {};
}

void append_utf8_replacement(std::string& out) {
    out += "\xEF\xBF\xBD";
}

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    if (n == 2 && c < 0xC2)
        return 0; // overlong
    if (n == 3) {
        unsigned char c1 = byte(i + 1);
        if (c == 0xE0 && c1 < 0xA0)
            return 0; // overlong
        if (c == 0xED && c1 >= 0xA0)
            return 0; // surrogate
    }
    if (n == 4) {
        unsigned char c1 = byte(i + 1);
        if (c == 0xF0 && c1 < 0x90)
            return 0;
        if (c > 0xF4 || (c == 0xF4 && c1 >= 0x90))
            return 0;
    }
    return n;
}

} // namespace

std::expected<Json, std::string> parse(std::string_view text, ParseOptions options) {
    Json result;
    nlohmann::detail::json_sax_dom_parser<Json> dom(result, false);
    if (auto ok = run(text, dom, options); !ok)
        return std::unexpected(ok.error());
    return result;
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

template <class Integer> void append_integer(std::string& out, Integer number) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, written.ptr);
}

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
    default: // floating point (and binary): exactly as dump() writes them
        out += dump(value);
        return;
    }
}

} // namespace

std::string dump_valid_utf8(const Json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void append_string_literal(std::string& out, std::string_view text) {
    constexpr auto hex = ascii::hex_digits_lower;
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // A run of printable ASCII other than '"' and '\\' goes out as it is, in one copy.
        const std::size_t run = i;
        while (i < text.size()) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\')
                break;
            ++i;
        }
        out.append(text.substr(run, i - run));
        if (i == text.size())
            break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = utf8_sequence_length(text, i);
            if (n == 0) {
                append_utf8_replacement(out);
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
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

const Json* Record::get(std::string_view field) const {
    for (const auto& [name, member] : members_)
        if (name == field)
            return member;
    return nullptr;
}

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
Writer& Writer::raw(std::string_view valid_json) {
    before_value();
    out_.append(valid_json);
    return *this;
}
Writer& Writer::value(const Json& value) {
    before_value();
    out_ += dump(value);
    return *this;
}

} // namespace fw::json
