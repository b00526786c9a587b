// The one JSON reader behind parse() and is_valid(): the same recursive descent either builds
// the value or only checks the text, so the two can never disagree on what is JSON.
#pragma once

#include "framework/ascii.hpp"
#include "framework/json.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::json::detail {

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 when there is none.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    const std::size_t n = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    const unsigned char c1 = n > 1 ? byte(i + 1) : 0;
    if (n == 2 && c < 0xC2)
        return 0; // overlong
    if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)))
        return 0; // overlong, or a surrogate
    if (n == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)))
        return 0; // overlong, or past U+10FFFF
    return n;
}

// Where the run of plain string bytes starting at `i` ends: the first byte that is a control
// character, not ASCII, a quote or a backslash, or the end of `s`. Most of a typical text is such
// a run, so it is passed over sixteen (or eight) bytes at a time.
inline std::size_t plain_run_end(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (i + 16 <= s.size()) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Compared as signed bytes, "below 0x20" also holds for 0x80 and above.
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmplt_epi8(bytes, space));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Flags (at least) the lowest byte of `word` that equals `byte`.
    auto has = [](std::uint64_t word, unsigned char byte) {
        const std::uint64_t x = word ^ (ones * byte);
        return (x - ones) & ~x & highs;
    };
    while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        // Below 0x20 borrows into the high bit, 0x80 and above has it already.
        const std::uint64_t special =
            (((word - ones * 0x20) | word) & highs) | has(word, '"') | has(word, '\\');
        if (special != 0)
            break; // the byte loop below finds which one
        i += 8;
    }
#endif
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\')
            break;
        ++i;
    }
    return i;
}

// The UTF-16 code unit of a lone surrogate held in its three-byte form at `s[i]`, or 0.
inline unsigned lone_surrogate_at(std::string_view s, std::size_t i) {
    if (i + 3 > s.size())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80)
        return 0;
    return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

inline void append_code_point(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) { // lone surrogates included: the three-byte form
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A number written in the C locale whatever the process's locale says (GTK sets it from the
// environment, and some locales write the decimal point as a comma).
inline double strtod_c(const std::string& token) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(token.c_str(), nullptr, c_locale);
}

// Thread: the caller's; one object reads one text. `Building` decides whether the value is
// built (parse) or only checked (is_valid).
template <bool Building> class Reader {
  public:
    Reader(std::string_view text, const ParseOptions& options) : s_(text), options_(options) {}

    // Reads the whole text as one document into `out` (ignored when not building).
    bool document(Json& out) {
        if (s_.starts_with("\xEF\xBB\xBF"))
            return fail_plain("a byte-order mark is not part of JSON text");
        skip_space();
        if (!value(0, out))
            return false;
        skip_space();
        if (i_ != s_.size())
            return fail("unexpected text after the value");
        return true;
    }

    // What was wrong; a fault of syntax says at which byte.
    const std::string& error() const { return error_; }
    bool too_deep() const { return too_deep_; }

  private:
    bool fail(std::string_view what) {
        return fail_plain(std::string(what) + " at byte " + std::to_string(i_));
    }
    bool fail_plain(std::string what) {
        if (error_.empty())
            error_ = std::move(what);
        return false;
    }
    bool at_end() const { return i_ >= s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }

    void skip_space() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++i_;
        }
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word)
            return fail("invalid literal");
        i_ += word.size();
        return true;
    }

    bool value(std::size_t depth, Json& out) {
        if (at_end())
            return fail("unexpected end of text");
        switch (peek()) {
        case '{':
        case '[':
            if (depth + 1 > options_.max_depth) {
                too_deep_ = true;
                if (!options_.mark_too_deep)
                    return fail_plain("nesting deeper than " + std::to_string(options_.max_depth) +
                                      " levels");
                if constexpr (Building)
                    out = Json(Json::value_t::discarded);
                return skip_container();
            }
            return peek() == '{' ? object(depth + 1, out) : array(depth + 1, out);
        case '"': {
            if constexpr (Building) {
                out = Json::string_t();
                return string(&out.get_ref<Json::string_t&>());
            } else {
                return string(nullptr);
            }
        }
        case 't':
            if constexpr (Building)
                out = true;
            return literal("true");
        case 'f':
            if constexpr (Building)
                out = false;
            return literal("false");
        case 'n':
            if constexpr (Building)
                out = nullptr;
            return literal("null");
        default:
            return number(out);
        }
    }

    bool object(std::size_t depth, Json& out) {
        ++i_; // {
        Json::object_t* members = nullptr;
        if constexpr (Building) {
            out = Json::object();
            members = &out.get_ref<Json::object_t&>();
        }
        std::unordered_set<std::string> seen; // names so far, when repeats are refused
        skip_space();
        if (!at_end() && peek() == '}') {
            ++i_;
            return true;
        }
        const bool decode_names = Building || options_.reject_repeated_members;
        std::string name;
        for (;;) {
            skip_space();
            if (at_end() || peek() != '"')
                return fail("expected a member name");
            name.clear();
            if (!string(decode_names ? &name : nullptr))
                return false;
            if (options_.reject_repeated_members) {
                const bool repeated =
                    Building ? members->contains(name) : !seen.insert(name).second;
                if (repeated)
                    return fail_plain("repeated member `" + name + "`");
            }
            skip_space();
            if (at_end() || peek() != ':')
                return fail("expected ':' after a member name");
            ++i_;
            skip_space();
            if constexpr (Building) {
                Json member;
                if (!value(depth, member))
                    return false;
                // Of a repeated name the later member wins.
                members->insert_or_assign(std::move(name), std::move(member));
            } else {
                if (!value(depth, out))
                    return false;
            }
            skip_space();
            if (at_end())
                return fail("unexpected end of text");
            if (peek() == ',') {
                ++i_;
                continue;
            }
            if (peek() == '}') {
                ++i_;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool array(std::size_t depth, Json& out) {
        ++i_; // [
        Json::array_t* elements = nullptr;
        if constexpr (Building) {
            out = Json::array();
            elements = &out.get_ref<Json::array_t&>();
        }
        skip_space();
        if (!at_end() && peek() == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            skip_space();
            if constexpr (Building) {
                if (!value(depth, elements->emplace_back()))
                    return false;
            } else {
                if (!value(depth, out))
                    return false;
            }
            skip_space();
            if (at_end())
                return fail("unexpected end of text");
            if (peek() == ',') {
                ++i_;
                continue;
            }
            if (peek() == ']') {
                ++i_;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // Passes over a container that is nested too deep, without recursion: the text is checked
    // as value() checks it (so what is dropped must still be JSON), but nothing is built and
    // repeated names are not looked for.
    bool skip_container() {
        enum class Want { Value, ValueOrClose, Name, NameOrClose, Colon, CommaOrClose };
        std::vector<char> closers;
        Want want = Want::Value;
        Json scratch;
        for (;;) {
            skip_space();
            if (at_end())
                return fail("unexpected end of text");
            const char c = s_[i_];
            const bool closing = !closers.empty() && c == closers.back() &&
                                 (want == Want::ValueOrClose || want == Want::NameOrClose ||
                                  want == Want::CommaOrClose);
            if (closing) {
                ++i_;
                closers.pop_back();
                if (closers.empty())
                    return true;
                want = Want::CommaOrClose;
                continue;
            }
            switch (want) {
            case Want::Value:
            case Want::ValueOrClose:
                if (c == '{' || c == '[') {
                    ++i_;
                    closers.push_back(c == '{' ? '}' : ']');
                    want = c == '{' ? Want::NameOrClose : Want::ValueOrClose;
                    continue;
                }
                if (!scalar(scratch))
                    return false;
                want = Want::CommaOrClose;
                continue;
            case Want::Name:
            case Want::NameOrClose:
                if (c != '"')
                    return fail("expected a member name");
                if (!string(nullptr))
                    return false;
                want = Want::Colon;
                continue;
            case Want::Colon:
                if (c != ':')
                    return fail("expected ':' after a member name");
                ++i_;
                want = Want::Value;
                continue;
            case Want::CommaOrClose:
                if (c != ',')
                    return fail(closers.back() == '}' ? "expected ',' or '}'"
                                                      : "expected ',' or ']'");
                ++i_;
                want = closers.back() == '}' ? Want::Name : Want::Value;
                continue;
            }
        }
    }

    // A string, literal or number, as value() reads it.
    bool scalar(Json& out) {
        switch (peek()) {
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number(out);
        }
    }

    bool hex4(unsigned& out) {
        if (i_ + 4 > s_.size())
            return fail("invalid \\u escape");
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = ascii::hex_value(s_[i_ + k]);
            if (h < 0)
                return fail("invalid \\u escape");
            out = out * 16 + static_cast<unsigned>(h);
        }
        i_ += 4;
        return true;
    }

    // A \uXXXX escape (after the backslash and the u). A surrogate pair is one code point; a
    // surrogate without its partner (what JSON.stringify writes for half an emoji) is kept as
    // that code unit in its three-byte form, which the writer escapes again.
    bool unicode_escape(std::string* decoded) {
        unsigned unit = 0;
        if (!hex4(unit))
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            const std::size_t mark = i_;
            i_ += 2;
            unsigned low = 0;
            if (!hex4(low))
                return false;
            if (low >= 0xDC00 && low <= 0xDFFF)
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            else
                i_ = mark; // the next escape is read on its own
        }
        if (decoded)
            append_code_point(*decoded, unit);
        return true;
    }

    // A string token; `decoded` (when given) receives its value.
    bool string(std::string* decoded) {
        ++i_; // "
        for (;;) {
            const std::size_t run = i_;
            i_ = plain_run_end(s_, i_);
            if (decoded)
                decoded->append(s_.substr(run, i_ - run));
            if (at_end())
                return fail("unterminated string");
            const unsigned char c = peek();
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c >= 0x80) {
                const std::size_t n = utf8_sequence_length(s_, i_);
                if (n == 0)
                    return fail("invalid UTF-8 in a string");
                if (decoded)
                    decoded->append(s_.substr(i_, n));
                i_ += n;
                continue;
            }
            ++i_; // backslash
            if (at_end())
                return fail("unterminated string");
            const char e = s_[i_++];
            char plain = 0;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                plain = e;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                if (!unicode_escape(decoded))
                    return false;
                continue;
            default:
                return fail("invalid escape in a string");
            }
            if (decoded)
                *decoded += plain;
        }
    }

    bool digits() {
        const std::size_t start = i_;
        while (!at_end() && peek() >= '0' && peek() <= '9')
            ++i_;
        return i_ > start;
    }

    bool number(Json& out) {
        const std::size_t start = i_;
        const bool negative = !at_end() && peek() == '-';
        if (negative)
            ++i_;
        if (at_end())
            return fail("unexpected end of text");
        if (peek() == '0')
            ++i_;
        else if (!digits())
            return fail("unexpected character");
        bool fraction = false;
        bool exponent = false;
        if (!at_end() && peek() == '.') {
            ++i_;
            if (!digits())
                return fail("invalid number");
            fraction = true;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++i_;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++i_;
            if (!digits())
                return fail("invalid number");
            exponent = true;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        if (!fraction && !exponent) {
            // An integer: signed when negative, unsigned otherwise, a double when it fits
            // neither.
            if (negative) {
                std::int64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    if constexpr (Building)
                        out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    if constexpr (Building)
                        out = v;
                    return true;
                }
            }
        } else if (!Building && !exponent && i_ - start <= 19) {
            return true; // few digits and no exponent: surely a finite double
        }
        double v = 0;
        const auto converted = std::from_chars(first, last, v);
        if (converted.ec == std::errc::result_out_of_range)
            v = strtod_c(std::string(first, last)); // underflow reads as 0 or a subnormal
        if (!std::isfinite(v))
            return fail("number out of range");
        if constexpr (Building)
            out = v;
        return true;
    }

    std::string_view s_;
    const ParseOptions& options_;
    std::size_t i_ = 0;
    std::string error_;
    bool too_deep_ = false;
};

} // namespace fw::json::detail
