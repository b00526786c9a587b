// The URL behaviour the shell relies on, checked without any outside tool.
#include <framework/base/detail/url_idna.hpp>
#include <framework/base/url.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Expected {
    std::string input;
    std::string href;
    std::string scheme;
    std::string host;
    bool has_host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool opaque_path;
};

// Rows are aggregate-initialized in field order, so reordering Expected's members shifts every
// expectation. A custom scheme keeps its host's case ("Open" stays "Open") while https lower-cases
// it, and a custom scheme with nothing after the host gets the path "" rather than "/".
const std::vector<Expected> SHELL_CASES = {
    // The API host: lower-cased, port kept apart.
    {"https://API.Example.COM:8443/v1/x",
     "https://api.example.com:8443/v1/x",
     "https",
     "api.example.com",
     true,
     8443,
     "/v1/x",
     {},
     {},
     false},
    {"HTTPS://chat.example.com",
     "https://chat.example.com/",
     "https",
     "chat.example.com",
     true,
     {},
     "/",
     {},
     {},
     false},
    // Deep links of the application's own scheme.
    {"orvane-chat://auth?code=c0de&state=s",
     "orvane-chat://auth?code=c0de&state=s",
     "orvane-chat",
     "auth",
     true,
     {},
     "",
     "code=c0de&state=s",
     {},
     false},
    {"orvane-chat://open/chats/42?x=1#y",
     "orvane-chat://open/chats/42?x=1#y",
     "orvane-chat",
     "open",
     true,
     {},
     "/chats/42",
     "x=1",
     "y",
     false},
    {"orvane-chat://Open/Chats",
     "orvane-chat://Open/Chats",
     "orvane-chat",
     "Open",
     true,
     {},
     "/Chats",
     {},
     {},
     false},
    {"orvane-chat:///chats",
     "orvane-chat:///chats",
     "orvane-chat",
     "",
     true,
     {},
     "/chats",
     {},
     {},
     false},
    {"orvane-chat:/chats",
     "orvane-chat:/chats",
     "orvane-chat",
     "",
     false,
     {},
     "/chats",
     {},
     {},
     false},
    {"ORVANE-CHAT:chats", "orvane-chat:chats", "orvane-chat", "", false, {}, "chats", {}, {}, true},
    // Empty query and fragment are kept apart from missing ones.
    {"https://chat.example.com/a?",
     "https://chat.example.com/a?",
     "https",
     "chat.example.com",
     true,
     {},
     "/a",
     "",
     {},
     false},
    {"https://chat.example.com/a#",
     "https://chat.example.com/a#",
     "https",
     "chat.example.com",
     true,
     {},
     "/a",
     {},
     "",
     false},
    // Own content and the links handed to the system.
    {"app://localhost/index.html",
     "app://localhost/index.html",
     "app",
     "localhost",
     true,
     {},
     "/index.html",
     {},
     {},
     false},
    {"mailto:team@example.com?subject=Hi",
     "mailto:team@example.com?subject=Hi",
     "mailto",
     "",
     false,
     {},
     "team@example.com",
     "subject=Hi",
     {},
     true},
    {"tel:+1-555-0100", "tel:+1-555-0100", "tel", "", false, {}, "+1-555-0100", {}, {}, true},
    {"about:blank", "about:blank", "about", "", false, {}, "blank", {}, {}, true},
    // Invalid UTF-8 is read as U+FFFD.
    {"https://a.example/\xFF",
     "https://a.example/%EF%BF%BD",
     "https",
     "a.example",
     true,
     {},
     "/%EF%BF%BD",
     {},
     {},
     false},
};

// Each row checks every accessor, then parses href() again and requires the same text, so each
// expected href must itself read back unchanged.
TEST(UrlTable, ShellCases) {
    for (const auto& c : SHELL_CASES) {
        SCOPED_TRACE(c.input);
        auto url = fw::Url::parse(c.input);
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->has_host(), c.has_host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
        // The serialization reads back to itself.
        auto again = fw::Url::parse(url->href());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->href(), url->href());
    }
}

// Error texts are compared exactly, so any change to the parser's wording must be made here too. A
// space or a decoded "%25" in a special host is an invalid domain character, while the same space
// in a custom scheme's host reports an invalid host character; "http:" fails as an empty host
// because a special scheme needs one.
TEST(UrlTable, FailureMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"chat.example.com", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"http:", "empty host"},
        {"http://", "empty host"},
        {"https://user@/", "empty host"},
        {"http://example.com:65536/", "invalid port number"},
        {"http://example.com:8a/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://0x1.2.3.4.5/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"http://exa mple.com/", "invalid domain character"},
        {"http://exa%25mple.com/", "invalid domain character"},
        {"foo://exa mple/", "invalid host character"},
        {"http://xn--a.\xC3\x9F/", "invalid international domain name"},
        {"http://\xC2\x85.example/", "invalid international domain name"},
    };
    for (const auto& [input, message] : cases) {
        auto url = fw::Url::parse(input);
        ASSERT_FALSE(url.has_value()) << input;
        EXPECT_EQ(url.error(), message) << input;
    }
}

// An opaque base such as mailto cannot resolve a relative path, but a bare fragment can: the
// result keeps the base's path and its query "x" and adds only "#top".
TEST(UrlTable, RelativeAgainstOpaqueBaseFailsUnlessFragment) {
    auto base = fw::Url::parse("mailto:a@example.com?x");
    ASSERT_TRUE(base.has_value());
    EXPECT_FALSE(fw::Url::parse("y", &*base).has_value());
    auto with_fragment = fw::Url::parse("#top", &*base);
    ASSERT_TRUE(with_fragment.has_value());
    EXPECT_EQ(with_fragment->href(), "mailto:a@example.com?x#top");
}

// Node 20 answers these differently; the URL Standard's state machine gives the values below.
TEST(UrlTable, DotSegmentsOfNonSpecialPathsAndOpaqueBases) {
    // Each row is an input, an optional base and the expected href. In the last row ".." pops its
    // segment, leaving the path "//p"; with no host, the serializer writes "/." before it so the
    // text does not read back as "//" followed by a host.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"foo:/..", {}, "foo:/"},
        {"foo:/a/..", {}, "foo:/"},
        {"..", "foo://h/a", "foo://h/"},
        {"..", "foo:/a", "foo:/"},
        {"foo://h//x//..", {}, "foo://h//x/"},
        {"foo:/..//p", {}, "foo:/.//p"},
    };
    for (const auto& [input, base_text, href] : cases) {
        std::optional<fw::Url> base;
        if (base_text) {
            base = *fw::Url::parse(*base_text);
        }
        auto url = fw::Url::parse(input, base ? &*base : nullptr);
        ASSERT_TRUE(url.has_value()) << input;
        EXPECT_EQ(url->href(), href) << input;
    }
    auto opaque = *fw::Url::parse("mailto:a");
    // Unlike "#top" above, "x#y" has a path part, so it fails even though it ends in a fragment,
    // and here the exact message is pinned.
    auto relative = fw::Url::parse("x#y", &opaque);
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error(), "relative URL with a base that cannot hold one");
}

// port() drops an explicit port equal to the scheme's default (443 for https), while
// port_or_default() fills the default back in from the scheme: 80 for ws, 21 for ftp, the written
// 8080 as is, and nothing for a custom scheme or file.
TEST(UrlTable, PortOrDefault) {
    EXPECT_EQ(fw::Url::parse("https://a.example/")->port_or_default(), 443);
    EXPECT_EQ(fw::Url::parse("https://a.example:443/")->port(), std::nullopt);
    EXPECT_EQ(fw::Url::parse("ws://a.example/")->port_or_default(), 80);
    EXPECT_EQ(fw::Url::parse("ftp://a.example/")->port_or_default(), 21);
    EXPECT_EQ(fw::Url::parse("http://a.example:8080/")->port_or_default(), 8080);
    EXPECT_EQ(fw::Url::parse("foo://a.example/")->port_or_default(), std::nullopt);
    EXPECT_EQ(fw::Url::parse("file:///x")->port_or_default(), std::nullopt);
}

// An origin is built from scheme, lower-cased host and a non-default port only, so path, query and
// ":443" vanish; app and file give "null", and a blob URL takes the origin of the URL it wraps.
TEST(UrlTable, Origins) {
    EXPECT_EQ(fw::Url::parse("HTTPS://Chat.Example.com:443/x?y")->origin(),
              "https://chat.example.com");
    EXPECT_EQ(fw::Url::parse("http://127.0.0.1:8080/")->origin(), "http://127.0.0.1:8080");
    EXPECT_EQ(fw::Url::parse("app://localhost/")->origin(), "null");
    EXPECT_EQ(fw::Url::parse("file:///etc/hosts")->origin(), "null");
    EXPECT_EQ(fw::Url::parse("blob:https://a.example/id")->origin(), "https://a.example");
}

// form_urlencode writes a space as "+" and a literal "+" as %2B. set_query instead percent-encodes
// space, "#" and, in special URLs only, the apostrophe, and drops tab and newline. "" keeps a bare
// "?", nullopt removes the query, and the fragment survives each change.
TEST(UrlTable, SetQueryEncodesAndRemoves) {
    auto url = *fw::Url::parse("https://auth.example.com/login/#f");
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"app", "chat"}, {"native", "1"}, {"challenge", "a b+c"}};
    url.set_query(fw::form_urlencode(pairs));
    EXPECT_EQ(url.href(), "https://auth.example.com/login/?app=chat&native=1&challenge=a+b%2Bc#f");

    url.set_query("x y#z'\t\n");
    EXPECT_EQ(url.query(), "x%20y%23z%27");
    url.set_query("");
    EXPECT_EQ(url.href(), "https://auth.example.com/login/?#f");
    url.set_query(std::nullopt);
    EXPECT_EQ(url.href(), "https://auth.example.com/login/#f");

    // The apostrophe is encoded only in special URLs.
    auto custom = *fw::Url::parse("orvane-chat://open/x");
    custom.set_query("it's");
    EXPECT_EQ(custom.href(), "orvane-chat://open/x?it's");
}

// set_fragment escapes space and backtick, and nullopt removes the "#" as well.
TEST(UrlTable, SetFragmentEncodesAndKeepsOpaqueTrailingSpaces) {
    auto url = *fw::Url::parse("https://a.example/p");
    url.set_fragment("a b`c");
    EXPECT_EQ(url.href(), "https://a.example/p#a%20b%60c");
    url.set_fragment(std::nullopt);
    EXPECT_EQ(url.href(), "https://a.example/p");

    // The last space before "#" is escaped when parsed, so removing the fragment leaves a path
    // that reads back the same.
    auto opaque = *fw::Url::parse("data:x  #f");
    EXPECT_EQ(opaque.path(), "x %20");
    opaque.set_fragment(std::nullopt);
    EXPECT_EQ(opaque.href(), "data:x %20");
    EXPECT_EQ(fw::Url::parse(opaque.href())->href(), opaque.href());
}

// 20000 "../" segments climb past the root, where each further one does nothing, leaving "/x".
TEST(UrlTable, LongAndHostileInputsStayBounded) {
    std::string dots = "http://a.example/";
    for (int i = 0; i < 20000; ++i) {
        dots += "../";
    }
    EXPECT_EQ(fw::Url::parse(dots + "x")->path(), "/x");

    // Leading zeros do not count toward overflow: 5000 zeros then 80 read as 80, the http default,
    // so port() is empty. 5000 nines overflow the port, a 5000-digit host overflows an IPv4
    // number, and "0x" with 5000 hex digits overflows its hex form; each of the three must fail.
    EXPECT_EQ(fw::Url::parse("http://a.example:" + std::string(5000, '0') + "80/")->port(),
              std::nullopt);
    EXPECT_FALSE(fw::Url::parse("http://a.example:" + std::string(5000, '9') + "/").has_value());
    EXPECT_FALSE(fw::Url::parse("http://" + std::string(5000, '9') + "/").has_value());
    EXPECT_FALSE(fw::Url::parse("http://0x" + std::string(5000, 'f') + "/").has_value());

    // A non-ASCII label far longer than DNS allows is refused (ICU, and so the web view, refuses
    // one of 1000 code points as well); one as long as DNS allows is encoded.
    std::string label;
    // 2000 copies of a two-byte sequence give one label of 2000 code points; its first 126 bytes
    // are 63 code points, the DNS label maximum, and that label parses to an "xn--" host.
    for (int i = 0; i < 2000; ++i) {
        label += "\xC3\xA9";
    }
    auto url = fw::Url::parse("http://" + label + ".example/");
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), "invalid international domain name");
    url = fw::Url::parse("http://" + label.substr(0, 2 * 63) + ".example/");
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_TRUE(url->host().starts_with("xn--"));
}

// A code point of the CJK block, `index` places from its start, in UTF-8.
std::string cjk(int index) {
    // Builds the three-byte UTF-8 form, which holds while 0x4E00 + index stays below 0x10000. For
    // index 0, c is 0x4E00: 0xE0|0x4 gives 0xE4, 0x80|0x38 gives 0xB8 and 0x80|0x00 gives 0x80.
    const auto c = static_cast<char32_t>(0x4E00 + index);
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

// Mapping and punycode cost grows with the square of a label's length; a host of many distinct
// characters, in one label or in many, is refused before that work. The work is counted, not
// timed: the sum of the squares of the label lengths handed to ICU.
TEST(UrlTable, HostileHostsCostBoundedWork) {
    // The most work allowed for one hostile host, compared below with the growth of the cumulative
    // idna_work() counter.
    const std::size_t bound =
        fw::url_internal::IDNA_LABEL_LIMIT * fw::url_internal::IDNA_NAME_LIMIT;
    std::string one_label;
    for (int i = 0; i < 20000; ++i) {
        one_label += cjk(i);
    }
    std::string many_labels;
    // A dot after every 120th code point gives 166 labels of 120 and a last one of 80.
    for (int i = 0; i < 20000; ++i) {
        many_labels += cjk(i % 120) + (i % 120 == 119 ? "." : "");
    }
    std::string many_short_labels;
    for (int i = 0; i < 20000; ++i) {
        many_short_labels += cjk(i % 20000) + ".";
    }
    for (const auto& host : {one_label, many_labels, many_short_labels}) {
        const std::size_t before = fw::url_internal::idna_work();
        // Inside a custom scheme's query the same text is no host, so this parse succeeds; its
        // work counts toward the same bound as the https parse that must refuse it.
        auto url = fw::Url::parse("orvane-chat://x/?u=https://" + host);
        ASSERT_TRUE(url.has_value());
        url = fw::Url::parse("https://" + host + "/");
        ASSERT_FALSE(url.has_value());
        EXPECT_EQ(url.error(), "invalid international domain name");
        EXPECT_LE(fw::url_internal::idna_work() - before, bound) << host.size();
    }

    // At the limits a name is still mapped, at a bounded cost.
    std::string at_limits;
    // Four labels of 125 distinct code points joined by three dots, 503 code points in all; the
    // counted cost is exactly 4 × 125 × 125 = 62500.
    for (int label = 0; label < 4; ++label) {
        for (int i = 0; i < 125; ++i) {
            at_limits += cjk(label * 125 + i);
        }
        at_limits += label < 3 ? "." : "";
    }
    const std::size_t before = fw::url_internal::idna_work();
    auto url = fw::Url::parse("https://" + at_limits + "/");
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(fw::url_internal::idna_work() - before, 4u * 125 * 125);
    // 503 code points with the dots; four more are too many.
    EXPECT_FALSE(fw::Url::parse("https://" + at_limits + "." + cjk(600) + cjk(601) + cjk(602) + "/")
                     .has_value());
    // A label of 127 is too long.
    EXPECT_FALSE(fw::Url::parse("https://" + one_label.substr(0, 3 * 127) + "/").has_value());
    // 126 code points of three bytes each pass while 127 fail, which pins the label limit between
    // them.
    EXPECT_TRUE(fw::Url::parse("https://" + one_label.substr(0, 3 * 126) + "/").has_value());
}

// A tab or newline inside a broken UTF-8 sequence does not join its halves into a character:
// "\xEF\xBC" + "\x8E" would be U+FF0E, a full stop, and the host would read "evil.com".
TEST(UrlTable, TabsAndNewlinesDoNotJoinBrokenUtf8) {
    const std::string fffd = "%EF%BF%BD";
    for (const char* control : {"\t", "\n", "\r", "\t\n\r"}) {
        SCOPED_TRACE(control);
        // Two bytes of a three-byte sequence, a control, then its last byte. Decoding happens
        // before the controls are removed, so each half becomes its own replacement character and
        // the test expects two.
        const std::string broken = std::string("\xEF\xBC") + control + "\x8E";
        auto url = fw::Url::parse("https://evil" + broken + "com/");
        ASSERT_FALSE(url.has_value()) << url->href();
        EXPECT_EQ(url.error(), "invalid international domain name");
        EXPECT_EQ(fw::Url::parse("https://a.example/" + broken)->path(), "/" + fffd + fffd);

        auto target = *fw::Url::parse("https://a.example/");
        target.set_query(broken);
        EXPECT_EQ(target.query(), fffd + fffd);
        target.set_fragment(broken);
        EXPECT_EQ(target.fragment(), fffd + fffd);
    }
    // Whole characters split by a tab still join, as the tab is simply dropped.
    EXPECT_EQ(fw::Url::parse("https://a.example/x\t\xC3\xA9")->path(), "/x%C3%A9");
}

// Hosts the link policy judges must map as the web view maps them (UTS #46 through ICU).
TEST(UrlTable, DomainsMapLikeTheWebView) {
    // Each row pairs an input with the host expected after mapping, or with nullopt when parsing
    // must fail.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        // "localhost" in mathematical bold letters is localhost, so a file URL has no host.
        {"file://\xF0\x9D\x90\xA5\xF0\x9D\x90\xA8\xF0\x9D\x90\x9C\xF0\x9D\x90\x9A\xF0\x9D\x90\xA5"
         "\xF0\x9D\x90\xA1\xF0\x9D\x90\xA8\xF0\x9D\x90\xAC\xF0\x9D\x90\xAD/x",
         ""},
        {"https://\xEF\xBC\xA7\xEF\xBC\xAF.com/", "go.com"}, // full-width letters
        {"https://\xE2\x93\x94x.com/", "ex.com"},            // circled letter
        {"https://fa\xC3\x9F.de/", "xn--fa-hia.de"},         // nontransitional
        {"https://\xCF\x82.gr/", "xn--3xa.gr"},              // final sigma kept apart
        {"https://a\xE2\x80\x8D"
         "b.com/",
         std::nullopt},                                   // joiner between letters
        {"https://a\xEF\xB7\x90.com/", std::nullopt},     // U+FDD0
        {"https://a%EF%B7%90.com/", std::nullopt},        // U+FDD0 percent-encoded
        {"https://a\xEF\xBF\xBE.com/", std::nullopt},     // U+FFFE
        {"https://a\xF0\x9F\xBF\xBF.com/", std::nullopt}, // U+1FFFF
        {"https://a%F4%8F%BF%BF.com/", std::nullopt},     // U+10FFFF
        {"https://\xD7\x90"
         "a.com/",
         std::nullopt},                      // Bidi rule
        {"https://xn--a.com/", "xn--a.com"}, // ASCII is only lower-cased
        {"https://XN--ZCA.example/", "xn--zca.example"},
    };
    for (const auto& [input, host] : cases) {
        SCOPED_TRACE(input);
        auto url = fw::Url::parse(input);
        if (!host) {
            EXPECT_FALSE(url.has_value()) << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->host(), *host);
    }
}

// Percent-encoding the standard added or changed lately.
TEST(UrlTable, CaretInPathsAndSpacesEndingOpaquePaths) {
    // The caret is escaped in the paths of both special and custom schemes but kept in query and
    // fragment. In an opaque path only the last space before "?" or "#" becomes %20, after tabs
    // are stripped, so "a \t " ends as "a %20" and a lone inner space stays.
    EXPECT_EQ(fw::Url::parse("https://a.example/x^y")->path(), "/x%5Ey");
    EXPECT_EQ(fw::Url::parse("foo://h/^")->path(), "/%5E");
    EXPECT_EQ(fw::Url::parse("https://a.example/?x^y#^")->href(), "https://a.example/?x^y#^");
    EXPECT_EQ(fw::Url::parse("sc:a  b  ?q")->path(), "a  b %20");
    EXPECT_EQ(fw::Url::parse("sc:a \t #f")->path(), "a %20");
    EXPECT_EQ(fw::Url::parse("sc:a b")->path(), "a b");
}

// Whatever the input, a parsed URL's text parses back to the same URL, and writing its own query
// and fragment back changes nothing.
TEST(UrlTable, SerializationIsStableForRandomInputs) {
    // Characters chosen to reach many parser branches: delimiters, backslash, hex digits and "x"
    // for IP forms, percent, spaces, controls, multi-byte sequences and a byte that is never valid
    // UTF-8.
    const std::string alphabet =
        "/\\:@[]?#%.0x19aAzZ -|^{}'\"<>`\t\n\x01\x7F\xC3\xA9\xE3\x80\x82\xFF";
    // Bases span a special URL, a file URL with a drive letter, a custom scheme with a path only,
    // one with a host, and an opaque mailto.
    const std::vector<fw::Url> bases = {
        *fw::Url::parse("http://a.example/b/c?q#f"), *fw::Url::parse("file:///C:/x/y"),
        *fw::Url::parse("foo:/a/b"), *fw::Url::parse("foo://h/x"), *fw::Url::parse("mailto:x")};
    const std::vector<std::string> prefixes = {
        "", "http://", "https://u:p@", "file:", "foo:", "foo://", "//", "/"};
    // A fixed seed draws the same 20000 inputs on every run, so a failure reproduces.
    std::mt19937 random(1216);
    std::size_t parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string input = prefixes[random() % prefixes.size()];
        const std::size_t length = random() % 24;
        for (std::size_t k = 0; k < length; ++k) {
            input += alphabet[random() % alphabet.size()];
        }
        const fw::Url* base = random() % 2 ? &bases[random() % bases.size()] : nullptr;
        auto url = fw::Url::parse(input, base);
        if (!url) {
            EXPECT_FALSE(url.error().empty());
            continue;
        }
        ++parsed;
        auto again = fw::Url::parse(url->href());
        ASSERT_TRUE(again.has_value()) << url->href();
        ASSERT_EQ(again->href(), url->href()) << input;
        const auto query = url->query();
        const auto fragment = url->fragment();
        // Writing the URL's own query and fragment back must leave href unchanged, so the setters
        // must not encode already-encoded text again.
        url->set_query(query);
        url->set_fragment(fragment);
        ASSERT_EQ(url->href(), again->href()) << input;
    }
    // Fails if the generator drifts into inputs that nearly all fail, which would leave the checks
    // above with little to check.
    EXPECT_GT(parsed, 5000u);
}

// Valid %XX escapes become raw bytes, 0xFF and NUL included; malformed ones such as "%zz" or a
// trailing "%4" stay as written, and "+" is not a space. In "%%41" the first "%" stays and "%41"
// decodes.
TEST(PercentDecode, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"abc", "abc"},
        {"%41%62", "Ab"}, {"%zz%4%", "%zz%4%"},
        {"%%41", "%A"},   {"%ff%00", std::string("\xFF\0", 2)},
        {"a+b", "a+b"},   {"%C3%A9", "\xC3\xA9"},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(fw::percent_decode(input), output) << input;
    }
}

// A truncated sequence becomes one replacement, while bytes that can never follow the lead before
// them, as in a surrogate, a value above the Unicode range or an overlong form, each become their
// own, hence three or four in those rows.
TEST(Utf8Lossy, ReplacesEachBrokenSequence) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xC3", fffd},
        {"\xC3x", fffd + "x"},
        {"\xE2\x82x", fffd + "x"},
        {"\xF0\x9F\x98", fffd},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},            // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xE0\x80\xAF", fffd + fffd + fffd},            // overlong
        {"\x80\xBF", fffd + fffd},
        {"\xFF", fffd},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(fw::utf8_lossy(input), output);
    }
}

// form_urldecode splits on "&" and "=", gives a name without "=" an empty value, and replaces
// invalid UTF-8, raw or percent-encoded, with U+FFFD; form_urlencode does the same before
// encoding. The last check round-trips space, "&", "=", "%", "+" and empty strings.
TEST(FormUrlencoded, InvalidUtf8AndRoundTrip) {
    const std::string fffd = "\xEF\xBF\xBD";
    const auto decoded = fw::form_urldecode("a=\xFF&%FF=b&c");
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0], (std::pair<std::string, std::string>{"a", fffd}));
    EXPECT_EQ(decoded[1], (std::pair<std::string, std::string>{fffd, "b"}));
    EXPECT_EQ(decoded[2], (std::pair<std::string, std::string>{"c", ""}));

    const std::vector<std::pair<std::string, std::string>> bad = {{"\xFF", "x"}};
    EXPECT_EQ(fw::form_urlencode(bad), "%EF%BF%BD=x");

    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"q", "a b&c=d"}, {"", ""}, {"caf\xC3\xA9", "100%"}, {"+", "~*"}};
    EXPECT_EQ(fw::form_urldecode(fw::form_urlencode(pairs)), pairs);
}

} // namespace
