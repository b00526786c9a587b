// Domain to ASCII for URL hosts: lower-casing, a few compatibility mappings and punycode.
#include "url_internal.hpp"

#include <cstdint>
#include <framework/url.hpp>
#include <limits>
#include <vector>

namespace fw::url_internal {

namespace {

// RFC 3492 parameters.
constexpr std::uint32_t base = 36;
constexpr std::uint32_t t_min = 1;
constexpr std::uint32_t t_max = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 128;
constexpr std::uint32_t max_int = std::numeric_limits<std::uint32_t>::max();

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - t_min) * t_max) / 2) {
        delta /= base - t_min;
        k += base;
    }
    return k + (((base - t_min + 1) * delta) / (delta + skew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) {
        return t_min;
    }
    if (k >= bias + t_max) {
        return t_max;
    }
    return k - bias;
}

char encode_digit(std::uint32_t digit) {
    return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::optional<std::uint32_t> decode_digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0' + 26);
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<std::uint32_t>(c - 'a');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<std::uint32_t>(c - 'A');
    }
    return std::nullopt;
}

// Code points that UTS #46 drops from domains.
bool is_ignored(char32_t c) {
    return c == 0x00AD || c == 0x034F || c == 0x200B || c == 0x2060 || c == 0xFEFF ||
           (c >= 0x180B && c <= 0x180D) || (c >= 0xFE00 && c <= 0xFE0F);
}

// Code points that never appear in a valid domain.
bool is_disallowed(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0xD800 && c <= 0xDFFF) ||
           (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD || c == 0xFFFE || c == 0xFFFF ||
           c > 0x10FFFF;
}

// Simple lower-casing for ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and Armenian, and
// the full-width forms of ASCII. Appends the mapping of `c` to `out`.
void map_code_point(char32_t c, std::u32string& out) {
    if (is_ignored(c)) {
        return;
    }
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
        out.push_back(U'.');
        return;
    }
    if (c == 0x00A0 || c == 0x3000) {
        out.push_back(U' ');
        return;
    }
    if (c >= 0xFF01 && c <= 0xFF5E) {
        c -= 0xFEE0; // full-width ASCII
    }
    if (c == 0x0130) {
        out += U"i\u0307";
        return;
    }
    const bool even = c % 2 == 0;
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
        c += 0x20;
    } else if ((c >= 0x100 && c <= 0x12F && even) || (c >= 0x132 && c <= 0x137 && even) ||
               (c >= 0x139 && c <= 0x148 && !even) || (c >= 0x14A && c <= 0x177 && even) ||
               (c >= 0x179 && c <= 0x17E && !even) || (c >= 0x460 && c <= 0x481 && even) ||
               (c >= 0x48A && c <= 0x4BF && even)) {
        c += 1;
    } else if (c == 0x178) {
        c = 0xFF;
    } else if (c >= 0x400 && c <= 0x40F) {
        c += 0x50;
    } else if (c >= 0x531 && c <= 0x556) {
        c += 0x30;
    } else if (c == 0x386) {
        c = 0x3AC;
    } else if (c >= 0x388 && c <= 0x38A) {
        c += 0x25;
    } else if (c == 0x38C) {
        c = 0x3CC;
    } else if (c == 0x38E || c == 0x38F) {
        c += 0x3F;
    }
    out.push_back(c);
}

bool is_ascii(std::u32string_view text) {
    for (char32_t c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

bool starts_with_ace_prefix(std::u32string_view label) {
    return label.size() >= 4 && (label[0] == U'x' || label[0] == U'X') &&
           (label[1] == U'n' || label[1] == U'N') && label[2] == U'-' && label[3] == U'-';
}

// An "xn--" label is valid when it decodes and its decoding is already in mapped form.
bool is_valid_ace_label(std::u32string_view label) {
    std::string ascii;
    for (char32_t c : label.substr(4)) {
        ascii.push_back(static_cast<char>(c));
    }
    const auto decoded = punycode_decode(ascii);
    if (!decoded || decoded->empty()) {
        return false;
    }
    for (char32_t c : *decoded) {
        std::u32string mapped;
        map_code_point(c, mapped);
        if (is_disallowed(c) || mapped.size() != 1 || mapped[0] != c) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> punycode_encode(std::u32string_view label) {
    std::string out;
    for (char32_t c : label) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        }
    }
    const auto basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    if (basic > 0) {
        out.push_back('-');
    }
    std::uint32_t n = initial_n;
    std::uint32_t delta = 0;
    std::uint32_t bias = initial_bias;
    while (handled < label.size()) {
        std::uint32_t next = max_int;
        for (char32_t c : label) {
            if (c >= n && c < next) {
                next = c;
            }
        }
        if (next - n > (max_int - delta) / (handled + 1)) {
            return std::nullopt;
        }
        delta += (next - n) * (handled + 1);
        n = next;
        for (char32_t c : label) {
            if (c < n && ++delta == 0) {
                return std::nullopt;
            }
            if (c != n) {
                continue;
            }
            std::uint32_t q = delta;
            for (std::uint32_t k = base;; k += base) {
                const std::uint32_t t = threshold(k, bias);
                if (q < t) {
                    break;
                }
                out.push_back(encode_digit(t + (q - t) % (base - t)));
                q = (q - t) / (base - t);
            }
            out.push_back(encode_digit(q));
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::optional<std::u32string> punycode_decode(std::string_view label) {
    std::u32string out;
    const std::size_t delimiter = label.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos) {
        for (char c : label.substr(0, delimiter)) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return std::nullopt;
            }
            out.push_back(static_cast<char32_t>(c));
        }
        in = delimiter + 1;
    }
    std::uint32_t n = initial_n;
    std::uint32_t i = 0;
    std::uint32_t bias = initial_bias;
    while (in < label.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= label.size()) {
                return std::nullopt;
            }
            const auto digit = decode_digit(label[in++]);
            if (!digit || *digit > (max_int - i) / w) {
                return std::nullopt;
            }
            i += *digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (*digit < t) {
                break;
            }
            if (w > max_int / (base - t)) {
                return std::nullopt;
            }
            w *= base - t;
        }
        const auto length = static_cast<std::uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > max_int - n) {
            return std::nullopt;
        }
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            return std::nullopt;
        }
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    bool plain = true;
    for (std::size_t i = 0; i < domain.size() && plain; ++i) {
        const bool label_start = i == 0 || domain[i - 1] == '.';
        if (static_cast<unsigned char>(domain[i]) >= 0x80 ||
            (label_start && domain.size() - i >= 4 && ascii::lower(domain[i]) == 'x' &&
             ascii::lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-')) {
            plain = false;
        }
    }
    if (plain) {
        std::string out(domain);
        for (char& c : out) {
            c = ascii::lower(c);
        }
        return out;
    }

    const auto failure = std::unexpected(std::string(message::bad_idn));
    std::u32string mapped;
    for (char32_t c : utf8_to_code_points(domain)) {
        if (is_disallowed(c)) {
            return failure;
        }
        map_code_point(c, mapped);
    }
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = mapped.find(U'.', start);
        const std::u32string_view label = std::u32string_view(mapped).substr(
            start, dot == std::u32string::npos ? dot : dot - start);
        if (starts_with_ace_prefix(label)) {
            if (!is_valid_ace_label(label)) {
                return failure;
            }
            for (char32_t c : label) {
                out.push_back(static_cast<char>(c));
            }
        } else if (is_ascii(label)) {
            for (char32_t c : label) {
                out.push_back(static_cast<char>(c));
            }
        } else {
            const auto encoded = punycode_encode(label);
            if (!encoded) {
                return failure;
            }
            out += "xn--" + *encoded;
        }
        if (dot == std::u32string::npos) {
            break;
        }
        out.push_back('.');
        start = dot + 1;
    }
    if (out.empty()) {
        return failure;
    }
    return out;
}

} // namespace fw::url_internal
