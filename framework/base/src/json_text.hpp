// What the JSON reader and writer both scan for in text: where a run of plain string bytes ends
// and how long a UTF-8 sequence is.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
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

} // namespace fw::json::detail
