// Host parsing of URLs: IPv4 (all its number forms), IPv6, opaque hosts and domains.
#include "url_internal.hpp"

#include <framework/base/url.hpp>

#include <charconv>

namespace fw::url_internal {

namespace {

// Forbidden host code points; forbidden domain code points add C0 controls, "%" and DEL. One
// table of both, as hosts are checked a byte at a time.
constexpr std::uint8_t FORBIDDEN_HOST = 1;
constexpr std::uint8_t FORBIDDEN_DOMAIN = 2;
constexpr std::array<std::uint8_t, 256> FORBIDDEN = [] {
    std::array<std::uint8_t, 256> table{};
    // The explicit length of 17 keeps the leading NUL byte in the view; each of these bytes is
    // forbidden in hosts and in domains alike.
    for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
        table[c] = FORBIDDEN_HOST | FORBIDDEN_DOMAIN;
    }
    for (int c = 0; c <= 0x1F; ++c) {
        table[static_cast<std::size_t>(c)] |= FORBIDDEN_DOMAIN;
    }
    // '%' and DEL, like the C0 controls above, are forbidden only in domains.
    table['%'] |= FORBIDDEN_DOMAIN;
    table[0x7F] |= FORBIDDEN_DOMAIN;
    return table;
}();

bool is_forbidden_host_char(char c) {
    return (FORBIDDEN[static_cast<unsigned char>(c)] & FORBIDDEN_HOST) != 0;
}

bool is_forbidden_domain_char(char c) {
    return (FORBIDDEN[static_cast<unsigned char>(c)] & FORBIDDEN_DOMAIN) != 0;
}

// Anything at or above this fails every IPv4 check, so larger values are clamped to it.
constexpr std::uint64_t IPV4_NUMBER_CEILING = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0"-prefixed octal or "0x"-prefixed hexadecimal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part, as in "1..2", is not a number.
    if (input.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    // A lone "0" stays decimal, while "0x" alone leaves no digits and so reads as 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        const int digit = ascii::hex_value(c);
        // hex_value accepts every hex digit, so the radix check is what refuses '8' in octal or
        // 'a' in decimal.
        if (digit < 0 || digit >= radix) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamping keeps long digit strings from overflowing: from 2^40, value * 16 + 15 still
        // fits in 64 bits, and the clamped value exceeds every limit parse_ipv4 accepts.
        if (value > IPV4_NUMBER_CEILING) {
            value = IPV4_NUMBER_CEILING;
        }
    }
    return value;
}

std::string parse_opaque_host(std::string_view input, std::string& error) {
    for (char c : input) {
        // Opaque hosts refuse only the host set; '%' passes, and afterwards only C0 controls and
        // bytes above 0x7E are percent-encoded.
        if (is_forbidden_host_char(c)) {
            // The error leaves through the parameter; the caller tests it for emptiness rather
            // than the returned string.
            error = message::BAD_HOST_CHAR;
            return {};
        }
    }
    std::string out;
    percent_encode_append(out, input, EncodeSet::c0_control);
    return out;
}

} // namespace

bool ends_in_a_number(std::string_view domain) {
    // The last label, or the one before it when the last is empty.
    if (domain.ends_with('.')) {
        // A lone "." has no label to test.
        if (domain.size() == 1) {
            return false;
        }
        domain.remove_suffix(1);
    }
    const std::size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    // An all-digit last label counts regardless of its size; "example.com." is tested on "com",
    // which fails here and below.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    // Otherwise the label counts only if it parses as an IPv4 number, so "foo.0x1f" and even
    // "foo.0x" count, while "foo.bar" does not.
    return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view input) {
    const auto failure = [] { return std::unexpected(std::string(message::BAD_IPV4)); };
    // One trailing dot is dropped, as in "1.2.3.4."; a bare "." is kept and then fails as an empty
    // part.
    if (input.size() > 1 && input.ends_with('.')) {
        input.remove_suffix(1);
    }
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        const std::size_t dot = input.find('.');
        // A fifth part fails before it is parsed.
        if (count == numbers.size()) {
            return failure();
        }
        const auto number = parse_ipv4_number(input.substr(0, dot));
        if (!number) {
            return failure();
        }
        numbers[count++] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        input.remove_prefix(dot + 1);
    }
    // Every part but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return failure();
        }
    }
    const std::uint64_t last = numbers[count - 1];
    // The last part fills the bytes the others leave: below 2^8 with four parts, 2^16 with three,
    // 2^24 with two and 2^32 with one.
    if (last >= std::uint64_t{1} << (8 * (5 - count))) {
        return failure();
    }
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    char text[16];
    char* end = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        end = std::to_chars(end, text + sizeof text, (address >> shift) & 0xFF).ptr;
        if (shift != 0) {
            *end++ = '.';
        }
    }
    return std::string(text, end);
}

std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view input) {
    const auto failure = [] { return std::unexpected(std::string(message::BAD_IPV6)); };
    std::array<std::uint16_t, 8> address{};
    // piece indexes the next 16-bit piece to fill; compress records the piece index where "::"
    // stood.
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    const auto at_end = [&] { return pointer >= input.size(); };

    // The input may start with ':' only as part of "::".
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') {
            return failure();
        }
        pointer += 2;
        compress = ++piece;
    }
    while (!at_end()) {
        // A ninth piece fails.
        if (piece == 8) {
            return failure();
        }
        // A ':' here is the second of a "::", since the first was consumed after the previous
        // piece; a second "::" fails.
        if (input[pointer] == ':') {
            if (compress) {
                return failure();
            }
            ++pointer;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read; a fifth is left behind and fails below as an
        // unexpected character.
        while (length < 4 && !at_end() && ascii::is_hex_digit(input[pointer])) {
            value = value * 16 + static_cast<unsigned>(ascii::hex_value(input[pointer]));
            ++pointer;
            ++length;
        }
        if (!at_end() && input[pointer] == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0 || piece > 6) {
                return failure();
            }
            // The digits just read were decimal after all, so pointer rewinds to reread them as
            // dotted decimal.
            pointer -= length;
            int numbers_seen = 0;
            while (!at_end()) {
                if (numbers_seen > 0) {
                    if (input[pointer] == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return failure();
                    }
                }
                if (at_end() || !is_ascii_digit(input[pointer])) {
                    return failure();
                }
                std::optional<unsigned> ipv4_piece;
                while (!at_end() && is_ascii_digit(input[pointer])) {
                    const auto digit = static_cast<unsigned>(input[pointer] - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = digit;
                    } else if (*ipv4_piece == 0) {
                        return failure();
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + digit;
                    }
                    if (*ipv4_piece > 255) {
                        return failure();
                    }
                    ++pointer;
                }
                // Two numbers make one piece, the first as its high byte: "1.2" gives 0x0102.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return failure();
            }
            break;
        }
        // A ':' after a piece must be followed by more input, so a trailing single ':' fails.
        if (!at_end() && input[pointer] == ':') {
            ++pointer;
            if (at_end()) {
                return failure();
            }
        } else if (!at_end()) {
            return failure();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // The pieces written after compress move to the end of the address and zeros take their place:
    // for "1::2", compress is 2 and piece 3, so address[2] swaps with address[7], giving
    // 1:0:0:0:0:0:0:2.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return failure();
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 lets only runs of two or more zeros qualify, and '>' keeps the first of equal
    // runs: 2001:db8:0:0:1:0:0:1 compresses the run at index 2.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) {
            ++end;
        }
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    constexpr auto hex = ascii::HEX_DIGITS_LOWER;
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        // ignore_zero skips the rest of the compressed run and is cleared by the first nonzero
        // piece.
        if (ignore_zero && address[i] == 0) {
            continue;
        }
        ignore_zero = false;
        if (compress == i) {
            // The previous piece already wrote its ':', so a run in the middle adds one more and a
            // run at the start writes both; 1:0:0:0:0:0:0:0 comes out as "1::".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xF;
            // Leading zero nibbles are dropped but the last nibble is always written, so 0 gives
            // "0" and 0x0db8 gives "db8".
            if (leading && digit == 0 && shift != 0) {
                continue;
            }
            leading = false;
            out.push_back(hex[digit]);
        }
        // The final piece gets no separator.
        if (i != 7) {
            out.push_back(':');
        }
    }
    return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // A '[' needs a ']' at the very end; the brackets are stripped before IPv6 parsing and put
        // back on output.
        if (input.size() < 2 || input.back() != ']') {
            return std::unexpected(std::string(message::BAD_IPV6));
        }
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::unexpected(address.error());
        }
        return "[" + serialize_ipv6(*address) + "]";
    }
    // Opaque hosts skip percent-decoding, domain_to_ascii and the IPv4 check.
    if (is_opaque) {
        std::string error;
        std::string host = parse_opaque_host(input, error);
        if (!error.empty()) {
            return std::unexpected(error);
        }
        return host;
    }
    // Only a host with "%" needs decoding; the rest of the input is valid UTF-8 already.
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        // Decoded bytes may be invalid UTF-8, so they are repaired first, as domain_to_ascii
        // requires valid UTF-8.
        decoded = utf8_lossy(percent_decode(input));
        domain = decoded;
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii) {
        return std::unexpected(ascii.error());
    }
    // An empty name, as from empty input, is refused here rather than accepted as a domain.
    if (ascii->empty()) {
        return std::unexpected(std::string(message::EMPTY_HOST));
    }
    // The check runs on the decoded and mapped name, so a '/' that arrived as "%2F" is refused
    // too.
    for (char c : *ascii) {
        if (is_forbidden_domain_char(c)) {
            return std::unexpected(std::string(message::BAD_DOMAIN_CHAR));
        }
    }
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) {
            return std::unexpected(address.error());
        }
        return serialize_ipv4(*address);
    }
    return ascii;
}

} // namespace fw::url_internal
