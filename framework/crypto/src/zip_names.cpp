// Entry names of a zip archive as text, and the file each one stands for.
#include "zip_names.hpp"

#include <framework/base/json.hpp>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <zlib.h>

#include <array>
#include <optional>
#include <vector>

namespace fw::crypto::detail {
namespace {

constexpr std::uint16_t UTF8_FLAG = 0x0800;
constexpr std::uint16_t UNICODE_PATH_ID = 0x7075;

// Code page 437's bytes 0x80 to 0xff as Unicode code points.
constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef,
    0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa,
    0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4,
    0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0};

std::string from_cp437(std::string_view stored) {
    std::string out(stored.size() * 3, '\0'); // no code point of the page takes more bytes
    std::size_t length = 0;
    for (unsigned char byte : stored)
        U8_APPEND_UNSAFE(out.data(), length, byte < 0x80 ? byte : CP437_HIGH[byte - 0x80]);
    out.resize(length);
    return out;
}

// The name an Info-ZIP Unicode path field gives: version 1, the CRC-32 of the stored name (so
// that a tool which renamed the entry without updating the field is not believed), then UTF-8.
std::optional<std::string> unicode_path(std::string_view stored,
                                        std::span<const std::uint8_t> extra) {
    // Every read stays in range: the loop needs 4 bytes for id and length, and length >= 5 puts
    // the version byte and CRC inside the block.
    auto le = [&](std::size_t at, unsigned width) {
        std::uint32_t value = 0;
        for (unsigned i = width; i-- > 0;)
            value = (value << 8) | extra[at + i];
        return value;
    };
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const auto id = le(at, 2);
        const std::size_t length = le(at + 2, 2);
        // A block running past the extra data ends the search with no name.
        if (at + 4 + length > extra.size())
            return std::nullopt;
        if (id == UNICODE_PATH_ID && length >= 5 && extra[at + 4] == 1) {
            const auto crc = le(at + 5, 4);
            const auto expected = ::crc32(0, reinterpret_cast<const Bytef*>(stored.data()),
                                          static_cast<uInt>(stored.size()));
            // The name follows the 1-byte version and 4-byte CRC: a 12-byte block holds a 7-byte
            // name.
            std::string name(reinterpret_cast<const char*>(extra.data() + at + 9), length - 5);
            // Only the first version-1 field counts; a mismatched CRC or invalid UTF-8 ends the
            // search instead of looking further.
            if (crc == expected && json::is_utf8(name))
                return name;
            return std::nullopt;
        }
        at += 4 + length;
    }
    return std::nullopt;
}

// Goes UTF-8 to UTF-16, normalizes to NFC, then back to UTF-8; any ICU failure answers the text
// unchanged.
std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status))
        return std::string(text);
    std::int32_t length = 0;
    status = U_ZERO_ERROR;
    // A first pass with no buffer learns the UTF-16 length; ICU reports that needed size as a
    // buffer overflow, which is expected here.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()),
                  &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::string(text);
    // The extra unit leaves room for the terminator ICU writes when space allows.
    std::vector<UChar> wide(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), length + 1, nullptr, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return std::string(text);
    // Room for NFC to grow the text; a result too large for it makes normalize fail, and the text
    // is then returned unchanged.
    std::vector<UChar> normal(wide.size() * 3 + 16);
    status = U_ZERO_ERROR;
    const auto normal_length = unorm2_normalize(normalizer, wide.data(), length, normal.data(),
                                                static_cast<std::int32_t>(normal.size()), &status);
    if (U_FAILURE(status))
        return std::string(text);
    // One UTF-16 unit needs at most 3 UTF-8 bytes and a surrogate pair 4, so 3 per unit always
    // suffices.
    std::string out(static_cast<std::size_t>(normal_length) * 3 + 1, '\0');
    std::int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, normal.data(),
                normal_length, &status);
    if (U_FAILURE(status))
        return std::string(text);
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

} // namespace

std::string decode_name(std::string_view stored, std::uint16_t flags,
                        std::span<const std::uint8_t> extra) {
    // A flagged name is taken as it is, without checking that it is valid UTF-8.
    if ((flags & UTF8_FLAG) != 0)
        return std::string(stored);
    if (auto unicode = unicode_path(stored, extra))
        return *unicode;
    if (json::is_utf8(stored))
        return std::string(stored);
    return from_cp437(stored);
}

std::string one_file_key(std::string_view name) {
    std::string key;
    std::size_t start = 0;
    // Using <= visits a trailing empty segment too: "./a\b/" gives ".", "a", "b" and "", and the
    // key "a/b". ".." segments are kept as they are.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const auto segment = name.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            if (!key.empty())
                key += '/';
            key += segment;
        }
        start = end + 1;
    }
    // Normalizing lets precomposed and decomposed spellings of one name meet on one key.
    return nfc(key);
}

} // namespace fw::crypto::detail
