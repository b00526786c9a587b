// The pure URL tests of the link policy: own content, in-app paths and path_for.
#include <orvane_shell/links.hpp>

#include <gtest/gtest.h>
#include <shell/desktop_spec.hpp>

namespace {

using orvane_shell::links::app_path;
using orvane_shell::links::in_app;
using orvane_shell::links::path_for;

// Parses a case's URL and records a failure if it does not parse. about:blank is returned then, so
// the caller still gets a URL and only that case's own expectation fails.
fw::Url url(std::string_view text) {
    auto parsed = fw::Url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(*fw::Url::parse("about:blank"));
}

// The desktop spec is registered once, before the first test of the suite runs.
class LinksTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_test::register_spec(); }
};

// Own content is the app scheme (any host, scheme case ignored), about, data, blob and ipc. The
// host alone never counts: localhost over http or https is not own content, and neither are file,
// javascript or the custom orvane-chat scheme.
TEST_F(LinksTest, OwnContentIsRecognisedBySchemeAndHost) {
    const std::pair<const char*, bool> cases[] = {
        {"app://localhost/index.html", true}, {"app://anything/else", true},
        {"APP://localhost/", true},           {"http://localhost/x", false},
        {"https://localhost:8443/y", false},  {"about:blank", true},
        {"data:text/plain,hi", true},         {"blob:app://localhost/1234", true},
        {"ipc://localhost/cmd", true},        {"https://localhost.evil.test/", false},
        {"https://example.com/", false},      {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},       {"orvane-chat://open/inbox", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(in_app(url(text)), expected) << text;
}

// For http or https on exactly the API host, on any port, the result is the path and query without
// the fragment. Whole segments "/files/..." and "/v1/..." are excluded, but "/v1" and
// "/filesystem" pass. For orvane-chat, matched without case, host "open" maps to the root and
// another host such as "settings" becomes the first segment. The opaque forms ":inbox", ":/inbox"
// and ":///inbox" all give "/inbox". The auth host, wss, subdomains and look-alike schemes give
// nothing.
TEST_F(LinksTest, InAppPathsOfTheApiHostAndTheOwnScheme) {
    // With the built-in settings the API host is the web client's host.
    const std::string api = orvane_shell::api_host();
    // Every case below is built from this host, so an empty one would leave them meaningless.
    ASSERT_FALSE(api.empty());
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://" + api + "/c/42?x=1#frag", "/c/42?x=1"},
        {"https://" + api + "/c/42?", "/c/42?"},
        {"https://" + api + "/c/42#only", "/c/42"},
        {"http://" + api + "/", "/"},
        {"https://" + api + ":4443/c/1", "/c/1"},
        {"https://" + api + "/files/report.pdf", std::nullopt},
        {"https://" + api + "/v1/me", std::nullopt},
        {"https://" + api + "/v1", "/v1"},
        {"https://" + api + "/filesystem", "/filesystem"},
        {"wss://" + api + "/c/1", std::nullopt},
        {"https://other." + api + "/c/1", std::nullopt},
        {"orvane-chat://open/inbox", "/inbox"},
        {"orvane-chat:///inbox", "/inbox"},
        {"orvane-chat:/inbox", "/inbox"},
        {"orvane-chat:inbox", "/inbox"},
        {"orvane-chat://open", "/"},
        {"orvane-chat://open/inbox?tab=2#x", "/inbox?tab=2"},
        {"orvane-chat://settings/profile", "/settings/profile"},
        {"orvane-chat://settings", "/settings"},
        {"ORVANE-CHAT://open/a", "/a"},
        {"orvane-chat://auth/#code=abc&to=/x", std::nullopt},
        {"orvane-chat://auth", std::nullopt},
        {"orvane-chatx://open/inbox", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"app://localhost/index.html", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(app_path(url(text)), expected) << text;
}

// A path is refused when its start could be read as a host: a leading "//", an escaped slash or
// backslash (also double-escaped), a raw backslash, or a tab before a slash. Only that start is
// checked. Later doubled slashes, escapes and query text stay, and dot segments are resolved
// ("/%2e%2e/%2e%2e/x" gives "/x").
TEST_F(LinksTest, APathThatAPageWouldReadAsAnotherHostIsNoInAppPath) {
    const std::string api = orvane_shell::api_host();
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://" + api + "//evil.example/x", std::nullopt},
        {"https://" + api + "/%2F%2Fevil.example", std::nullopt},
        {"https://" + api + "/%5Cevil.example", std::nullopt},
        {"https://" + api + "/%252F%252Fevil.example", std::nullopt},
        {"https://" + api + "/%09/evil.example", std::nullopt},
        {"orvane-chat://open//evil.example", std::nullopt},
        {"orvane-chat:////evil.example", std::nullopt},
        {"orvane-chat://open/\\evil.example", std::nullopt},
        {"orvane-chat:%2F%2Fevil.example", std::nullopt},
        // Slashes and escapes after the first segment are the path's own.
        {"https://" + api + "/c//x", "/c//x"},
        {"orvane-chat://open/a%2F%2Fb", "/a%2F%2Fb"},
        {"orvane-chat://open/?next=//evil.example", "/?next=//evil.example"},
        {"orvane-chat://open/%2e%2e/%2e%2e/x", "/x"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(app_path(url(text)), expected) << text;
}

// path_for swaps the base's path for the given one, adding a leading '/' when it is missing and
// using "/" for an empty path. It keeps the base's query, even an empty "?", and drops the
// fragment. A leading "//" in the given path is kept as it is.
TEST_F(LinksTest, PathForKeepsTheQueryAndDropsTheFragment) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://h/x", "/a", "/a"},     {"https://h/x", "a", "/a"},
        {"https://h/x", "", "/"},        {"https://h/x?q=1&r=2#f", "/a", "/a?q=1&r=2"},
        {"https://h/x?#f", "/a", "/a?"}, {"https://h/x#f", "//a", "//a"},
    };
    for (const auto& [base, path, expected] : cases)
        EXPECT_EQ(path_for(url(base), path), expected) << base << " " << path;
}

} // namespace
