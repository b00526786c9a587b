// Percent-encoding, UTF-8 repair and the application/x-www-form-urlencoded format.
#include "url_internal.hpp"

#include <framework/base/url.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace fw {
namespace url_internal {

namespace {

// Written in place of each invalid or truncated UTF-8 sequence.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Lists only the printable ASCII bytes each set adds; the sets nest, each extending a smaller one,
// and C0 controls and bytes above 0x7E are added for all sets by the table below.
constexpr bool in_extra_set(char c, EncodeSet set) {
    switch (set) {
    case EncodeSet::c0_control:
        return false;
    case EncodeSet::fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
        return in_extra_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
        return in_extra_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' ||
               c == '}';
    case EncodeSet::userinfo:
        return in_extra_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
               c == '@' || (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::component:
        return in_extra_set(c, EncodeSet::userinfo) || (c >= '$' && c <= '&') || c == '+' ||
               c == ',';
    case EncodeSet::form_urlencoded:
        return in_extra_set(c, EncodeSet::component) || c == '!' || (c >= '\'' && c <= ')') ||
               c == '~';
    }
    return false;
}

// Each enumerator gets one bit of a byte, so this relies on form_urlencoded being the last of at
// most eight sets.
constexpr int SET_COUNT = static_cast<int>(EncodeSet::form_urlencoded) + 1;

// One bit per set for every byte, so that encoding is a table lookup.
constexpr std::array<std::uint8_t, 256> ENCODE_TABLE = [] {
    std::array<std::uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        for (int set = 0; set < SET_COUNT; ++set) {
            // For example '#' sets the bits of query, special_query, path, userinfo, component and
            // form_urlencoded, but not those of c0_control or fragment.
            const bool encoded = byte < 0x20 || byte > 0x7E ||
                                 in_extra_set(static_cast<char>(byte), static_cast<EncodeSet>(set));
            if (encoded) {
                table[static_cast<std::size_t>(byte)] |= static_cast<std::uint8_t>(1u << set);
            }
        }
    }
    return table;
}();

} // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
    // Shifts the byte's entry right by the set's index and keeps the low bit.
    return (ENCODE_TABLE[byte] >> static_cast<int>(set)) & 1u;
}

void percent_encode_append(std::string& out, std::string_view text, EncodeSet set,
                           bool space_as_plus) {
    constexpr auto hex = ascii::HEX_DIGITS_UPPER;
    const auto mask = static_cast<std::uint8_t>(1u << static_cast<int>(set));
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Unencoded bytes are not copied one by one; they pile up as a run that is appended whole
        // before the next escape and once more at the end.
        if ((ENCODE_TABLE[byte] & mask) == 0) {
            continue;
        }
        // With space_as_plus, form_urlencode writes "a b" as "a+b" instead of "a%20b"; other bytes
        // are escaped the same way either way.
        const bool plus = space_as_plus && byte == ' ';
        out.append(text.substr(run_start, i - run_start));
        if (plus) {
            out.push_back('+');
        } else {
            // Upper-case hex of the high then the low nibble: a '"' (0x22) becomes "%22".
            const char escape[3] = {'%', hex[byte >> 4], hex[byte & 0x0F]};
            out.append(escape, 3);
        }
        run_start = i + 1;
    }
    out.append(text.substr(run_start));
}

namespace {

bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// The length of the well-formed UTF-8 sequence that starts at `i` with a byte above 0x7F (the
// byte ranges utf8_lossy accepts), or 0 when it is broken.
std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // Lead bytes C2..DF take one continuation byte, E0..EF two and F0..F4 three; C0, C1 and F5..FF
    // can start no valid sequence.
    if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        needed = 2;
        // Only the first continuation byte has a narrowed range: after E0 it must be at least A0
        // to refuse overlong forms, after ED at most 9F to refuse surrogates; F0 and F4 bound it
        // likewise.
        lower = byte == 0xE0 ? 0xA0 : 0x80;
        upper = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        needed = 3;
        lower = byte == 0xF0 ? 0x90 : 0x80;
        upper = byte == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The sequence needs needed + 1 bytes from i, so fewer left means it is cut off by the end of
    // the text.
    if (text.size() - i <= needed) {
        return 0;
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if (next < lower || next > upper) {
            return 0;
        }
        // Continuation bytes after the first take the full 80..BF range.
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

} // namespace

std::string_view clean_url_text(std::string_view text, std::string& storage) {
    bool has_tab_or_newline = false;
    bool valid = true;
    std::size_t i = 0;
    // Eight bytes at a time while they are ASCII and none is below 0x0E (no tab or newline).
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    // Breaking out leaves i at the start of the word that failed, which the byte loop then checks
    // exactly; the test only filters, so a byte such as 0x0B also drops to the slow path.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (((word | ((word - ones * 0x0E) & ~word)) & high_bits) != 0) {
            break;
        }
    }
    // Scanning stops at the first broken sequence, since utf8_lossy then redoes the whole text
    // anyway.
    while (i < text.size() && valid) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(text[i]);
            ++i;
        } else if (const std::size_t length = valid_sequence_length(text, i); length != 0) {
            i += length;
        } else {
            valid = false;
        }
    }
    // The common case returns the caller's own view without copying and leaves storage untouched.
    if (valid && !has_tab_or_newline) {
        return text;
    }
    storage = valid ? std::string(text) : utf8_lossy(text);
    // Removal runs on the repaired copy, so "a\tb" comes back as "ab" in storage.
    std::erase_if(storage, is_tab_or_newline);
    return storage;
}

} // namespace url_internal

using namespace url_internal;

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after '%'; "%zz" or a '%' too near the end is copied as
        // is, while "%41" becomes "A".
        if (text[i] == '%' && i + 2 < text.size() && ascii::hex_value(text[i + 1]) >= 0 &&
            ascii::hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(ascii::hex_value(text[i + 1]) * 16 +
                                            ascii::hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    // The result may hold any bytes, invalid UTF-8 included, so callers that need text pass it
    // through utf8_lossy.
    return out;
}

std::string utf8_lossy(std::string_view text) {
    // All-ASCII input is copied without running the state machine.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t needed = 0; // continuation bytes the current sequence still needs
    std::size_t start = 0;  // where the current sequence began
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // With no sequence open, a byte is either copied (ASCII), opens a sequence with the
        // allowed range for its next byte, or is replaced at once.
        if (needed == 0) {
            start = i;
            if (byte <= 0x7F) {
                out.push_back(static_cast<char>(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                lower = byte == 0xE0 ? 0xA0 : 0x80;
                upper = byte == 0xED ? 0x9F : 0xBF;
                needed = 2;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                lower = byte == 0xF0 ? 0x90 : 0x80;
                upper = byte == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
            } else {
                out.append(REPLACEMENT_CHARACTER);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The sequence broke off: replace what was read and look at this byte afresh.
            out.append(REPLACEMENT_CHARACTER);
            needed = 0;
            lower = 0x80;
            upper = 0xBF;
            // Stepping back makes the loop's ++i land on this byte again with no sequence open:
            // "\xC3A" gives one replacement character followed by "A"; i is at least 1 here, as
            // the open sequence began earlier.
            --i;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        if (--needed == 0) {
            // A sequence is copied only once complete, from its lead byte through this byte.
            out.append(text.substr(start, i + 1 - start));
        }
    }
    // A sequence cut off by the end of the text becomes a single replacement character, however
    // many of its bytes were read.
    if (needed != 0) {
        out.append(REPLACEMENT_CHARACTER);
    }
    return out;
}

std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
    std::string out;
    bool first = true;
    // Pairs are joined by '&' with none leading or trailing, so an empty span gives "" and {("a
    // b", "c&d")} gives "a+b=c%26d".
    for (const auto& [name, value] : pairs) {
        if (!first) {
            out.push_back('&');
        }
        first = false;
        percent_encode_append(out, utf8_lossy(name), EncodeSet::form_urlencoded, true);
        out.push_back('=');
        percent_encode_append(out, utf8_lossy(value), EncodeSet::form_urlencoded, true);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    // '+' becomes a space before percent-decoding, so "%2B" still decodes to a literal '+'.
    const auto decode = [](std::string_view part) {
        std::string spaced(part);
        for (char& c : spaced) {
            if (c == '+') {
                c = ' ';
            }
        }
        return utf8_lossy(percent_decode(spaced));
    };
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view sequence = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        // Empty pieces, as from "a=1&&b" or a trailing '&', add no pair.
        if (sequence.empty()) {
            continue;
        }
        // Only the first '=' splits, so "a=b=c" gives ("a", "b=c") and "b" alone gives ("b", "").
        const std::size_t eq = sequence.find('=');
        const std::string_view name = sequence.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
        out.emplace_back(decode(name), decode(value));
    }
    return out;
}

} // namespace fw
