// The URL Standard's own test data (web-platform-tests, kept in data/) run as tables: parsing,
// host to ASCII, the Unicode IDNA conformance cases and the query and fragment setters.
#include "url_api_fields.hpp"

#include <framework/base/json.hpp>
#include <framework/base/url.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The JSON files are UTF-16 text written as escapes; a lone surrogate reaches a URL parser as
// U+FFFD (as through a page's URL constructor), and the JSON reader refuses one, so it is
// rewritten before reading.
std::string replace_lone_surrogate_escapes(const std::string& text) {
    const auto surrogate_at = [&](std::size_t i, char first, char last) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u' ||
            (text[i + 2] != 'd' && text[i + 2] != 'D')) {
            return false;
        }
        const char third = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 3])));
        return third >= first && third <= last;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (surrogate_at(i, '8', 'b')) {
            if (surrogate_at(i + 6, 'c', 'f')) {
                out.append(text, i, 12);
                i += 11;
            } else {
                out += "\\uFFFD";
                i += 5;
            }
            continue;
        }
        if (surrogate_at(i, 'c', 'f')) {
            out += "\\uFFFD";
            i += 5;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

fw::Json load(const std::string& name) {
    std::ifstream file(std::string(URL_TEST_DATA) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    auto data = fw::Json::parse(replace_lone_surrogate_escapes(text.str()), nullptr, false);
    EXPECT_FALSE(data.is_discarded()) << name;
    return data;
}

// `new URL(input, base)`: fails when the base does.
std::optional<fw::Url> parse_with_base(const std::string& input, const fw::Json& base_text) {
    if (base_text.is_null()) {
        auto url = fw::Url::parse(input);
        return url ? std::optional(std::move(*url)) : std::nullopt;
    }
    auto base = fw::Url::parse(base_text.get<std::string>());
    if (!base) {
        return std::nullopt;
    }
    auto url = fw::Url::parse(input, &*base);
    return url ? std::optional(std::move(*url)) : std::nullopt;
}

std::string shown(const fw::Json& value) {
    return value.dump(-1, ' ', false, fw::Json::error_handler_t::replace);
}

TEST(UrlStandard, ParsingCases) {
    const fw::Json data = load("urltestdata.json");
    std::size_t checked = 0;
    for (const auto& entry : data) {
        if (entry.is_string()) {
            continue; // a comment
        }
        ++checked;
        const auto url = parse_with_base(entry["input"].get<std::string>(), entry["base"]);
        const std::string where =
            "input " + shown(entry["input"]) + " base " + shown(entry["base"]);
        if (entry.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << where << " parsed to " << url->href();
            continue;
        }
        if (!url) {
            ADD_FAILURE() << where << " failed to parse";
            continue;
        }
        const fw::Json actual = url_test::api_fields(*url);
        for (const auto& [field, value] : actual.items()) {
            if (entry.contains(field)) {
                EXPECT_EQ(value, entry[field]) << where << " field " << field;
            }
        }
    }
    EXPECT_GT(checked, 800u);
}

// UTS #46 entries that changed after Unicode 15.0, the version of the system's ICU 72, which is
// also the mapping WebKit uses here. Cases with these code points expect the newer table; they
// are left out rather than answered differently from the web view.
constexpr std::pair<char32_t, char32_t> CHANGED_AFTER_UNICODE_15[] = {
    {0x04C0, 0x04C0},   // CYRILLIC LETTER PALOCHKA now maps to its small form
    {0x10A0, 0x10C5},   // Georgian capital letters now map to small ones
    {0x10C7, 0x10C7},   //
    {0x10CD, 0x10CD},   //
    {0x115F, 0x1160},   // Hangul fillers are now ignored
    {0x3164, 0x3164},   //
    {0xFFA0, 0xFFA0},   //
    {0x17B4, 0x17B5},   // Khmer inherent vowels are now ignored
    {0x180E, 0x180E},   // MONGOLIAN VOWEL SEPARATOR is now ignored
    {0x1D173, 0x1D17A}, // musical symbol format controls are now ignored
    {0x1E9E, 0x1E9E},   // LATIN CAPITAL LETTER SHARP S now maps to "ß", not "ss"
    {0x206A, 0x206F},   // deprecated format characters are now ignored
    {0x2132, 0x2132},   // TURNED CAPITAL F now maps to its small form
    {0x2183, 0x2183},   // ROMAN NUMERAL REVERSED ONE HUNDRED now maps to its small form
    {0x2F868, 0x2F868}, // a CJK compatibility ideograph whose mapping was corrected
    {0x323B0, 0x3347F}, // CJK Extension J, assigned in Unicode 17
};

std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

bool uses_newer_unicode(std::string_view input) {
    for (const char32_t c : code_points(input)) {
        for (const auto& [first, last] : CHANGED_AFTER_UNICODE_15) {
            if (c >= first && c <= last) {
                return true;
            }
        }
    }
    return false;
}

// Each case is run as `new URL("https://" + input + "/x")`; a null output is a failure. An empty
// input cannot be tested that way ("https:///x" has the host "x").
void check_hosts(const fw::Json& data) {
    std::size_t checked = 0;
    std::size_t left_out = 0;
    for (const auto& entry : data) {
        if (entry.is_string()) {
            continue;
        }
        const std::string input = entry["input"].get<std::string>();
        if (input.empty() || uses_newer_unicode(input)) {
            ++left_out;
            continue;
        }
        ++checked;
        const auto url = fw::Url::parse("https://" + input + "/x");
        const std::string where = "input " + shown(entry["input"]);
        if (entry["output"].is_null()) {
            EXPECT_FALSE(url.has_value()) << where << " parsed to " << url->href();
            continue;
        }
        const std::string output = entry["output"].get<std::string>();
        if (!url) {
            ADD_FAILURE() << where << " failed, expected " << output;
            continue;
        }
        EXPECT_EQ(url->host(), output) << where;
        EXPECT_EQ(url->path(), "/x") << where;
        EXPECT_EQ(url->href(), "https://" + output + "/x") << where;
    }
    // The left-out cases stay a small part of the data (about one in ten today).
    EXPECT_GT(checked, 8 * left_out);
    std::printf("%zu cases checked, %zu left out\n", checked, left_out);
}

TEST(UrlStandard, HostToAsciiCases) {
    check_hosts(load("toascii.json"));
}

TEST(UrlStandard, IdnaConformanceCases) {
    check_hosts(load("IdnaTestV2.json"));
}

// The "search" and "hash" setters of the URL API, through set_query and set_fragment: an empty
// value removes the part, else one leading "?" or "#" is dropped.
void check_setter(const fw::Json& cases, char prefix,
                  void (*set)(fw::Url&, std::optional<std::string_view>)) {
    for (const auto& entry : cases) {
        auto url = fw::Url::parse(entry["href"].get<std::string>());
        const std::string where =
            "href " + shown(entry["href"]) + " value " + shown(entry["new_value"]);
        ASSERT_TRUE(url.has_value()) << where;
        std::string_view value = entry["new_value"].get_ref<const std::string&>();
        if (value.empty()) {
            set(*url, std::nullopt);
        } else {
            if (value.front() == prefix) {
                value.remove_prefix(1);
            }
            set(*url, value);
        }
        const fw::Json actual = url_test::api_fields(*url);
        for (const auto& [field, expected] : entry["expected"].items()) {
            EXPECT_EQ(actual[field], expected) << where << " field " << field;
        }
    }
}

TEST(UrlStandard, SearchAndHashSetterCases) {
    const fw::Json data = load("setters_tests.json");
    check_setter(data["search"], '?',
                 [](fw::Url& url, std::optional<std::string_view> value) { url.set_query(value); });
    check_setter(data["hash"], '#', [](fw::Url& url, std::optional<std::string_view> value) {
        url.set_fragment(value);
    });
}

} // namespace
