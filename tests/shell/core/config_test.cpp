// The registered spec, env_url, the base URLs computed once, orvane_site and the page global.
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/page_global.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace {

using namespace orvane_shell;

// Tests the shell configuration. config::set registers a Spec once, and spec() returns it or exits
// the process if none was set. env_url reads an http or https base URL from the environment with a
// fallback, and orvane_site matches build::site_domain and its subdomains. api_base, api_host and
// auth_base are computed once per process, so their cases run in child processes. TEST_SPEC is the
// registered spec; its values reappear in the user agent and the page global.
const Spec TEST_SPEC{"Orvane Chat",
                     "chat",
                     "org.example.test",
                     "orvane-chat",
                     "https://chat.example.com/",
                     "OrvaneChatDesktop",
                     "/?view=settings",
                     1280,
                     820,
                     720,
                     520};
// Registered second, to show that the later call is ignored.
const Spec OTHER_SPEC{"Other", "other", "x", "x", "https://other.example", "X", "/", 1, 1, 1, 1};

TEST(Config, TheFirstRegistrationWins) {
    config::set(TEST_SPEC);
    config::set(OTHER_SPEC);
    // spec() returns the registered object itself, not a copy.
    EXPECT_EQ(&config::spec(), &TEST_SPEC);
    // Joins TEST_SPEC's "OrvaneChatDesktop" with "/0.2.1".
    EXPECT_EQ(user_agent(), "OrvaneChatDesktop/0.2.1");
}

// Death-test suites run first, while nothing is registered yet in this process.
TEST(ConfigDeathTest, SpecBeforeRegistrationIsFatal) {
    // The process must exit with code 101 and print the quoted text.
    EXPECT_EXIT((void)config::spec(), ::testing::ExitedWithCode(101),
                "orvane_shell::config::set runs before anything else");
}

TEST(Config, EnvUrl) {
    struct Case {
        const char* value; // nullptr: unset
        std::string expected;
    } cases[] = {
        {nullptr, "https://fallback.example"},
        {"https://api.example.com", "https://api.example.com"},
        {"https://api.example.com///", "https://api.example.com"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"HTTPS://api.example.com", "https://fallback.example"},
        {"ftp://api.example.com", "https://fallback.example"},
        {"", "https://fallback.example"},
        {" https://api.example.com", "https://fallback.example"},
        {"http://", "http:"},
        {"https://bad\xff.example", "https://fallback.example"},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("ORVANE_TEST_URL", c.value, 1);
        else
            ::unsetenv("ORVANE_TEST_URL");
        EXPECT_EQ(config::env_url("ORVANE_TEST_URL", "https://fallback.example//"), c.expected)
            << (c.value ? c.value : "(unset)");
    }
}

TEST(Config, OrvaneSite) {
    std::string domain = build::site_domain;
    struct Case {
        std::string host;
        bool site;
    } cases[] = {
        {domain, true},
        {"chat." + domain, true},
        {"a.b." + domain, true},
        {"x" + domain, false},
        {domain + ".", false},
        {"CHAT." + domain.substr(0, 1) + domain.substr(1), true},
        {std::string(domain.size(), 'A'), false},
        {"", false},
    };
    // Upper case is compared as is.
    std::string upper = domain;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A fully upper-case domain does not match, while upper case in a subdomain label, as in the
    // CHAT. case, is accepted.
    EXPECT_FALSE(config::orvane_site(upper));
    // A match needs the exact domain or a dot before it; a bare suffix, a trailing dot or empty
    // text fails.
    for (const auto& c : cases)
        EXPECT_EQ(config::orvane_site(c.host), c.site) << c.host;
}

// The base URLs are computed once per process, so each case runs in a child process.
void expect_base(const char* api, const char* auth, const std::string& want_api,
                 const std::string& want_host, const std::string& want_auth) {
    // The child exits 0 only if every value matches, and the pattern "" accepts any stderr; the
    // printed values show what differed.
    EXPECT_EXIT(
        {
            if (api)
                ::setenv("ORVANE_API", api, 1);
            else
                ::unsetenv("ORVANE_API");
            if (auth)
                ::setenv("ORVANE_AUTH", auth, 1);
            else
                ::unsetenv("ORVANE_AUTH");
            config::set(TEST_SPEC);
            bool ok = api_base() == want_api && api_host() == want_host &&
                      config::auth_base() == want_auth;
            // The environment changing later has no effect.
            ::setenv("ORVANE_API", "https://changed.example", 1);
            ok = ok && api_base() == want_api;
            std::fprintf(stderr, "%s|%s|%s\n", api_base().c_str(), api_host().c_str(),
                         config::auth_base().c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ConfigBaseUrls, ComputedOnceFromTheEnvironment) {
    std::string auth = build::auth_origin;
    // Unset variables give the spec's URL without its trailing slash, and build::auth_origin.
    expect_base(nullptr, nullptr, "https://chat.example.com", "chat.example.com", auth);
    // The base keeps the given case and port, while api_host is the lower-cased host without the
    // port.
    expect_base("https://API.Example.com:8443/v/", nullptr, "https://API.Example.com:8443/v",
                "api.example.com", auth);
    // Trimming every slash leaves "http:" with an empty host, and the auth URL loses its trailing
    // slashes.
    expect_base("http://", "https://signin.example.org//", "http:", "",
                "https://signin.example.org");
    // An upper-case scheme and a non-http auth URL both fall back.
    expect_base("HTTPS://x.example", "mailto:x", "https://chat.example.com", "chat.example.com",
                auth);
    // An IPv6 host keeps its brackets.
    expect_base("https://[::1]:9/", nullptr, "https://[::1]:9", "[::1]", auth);
}

TEST(PageGlobal, ExactScriptText) {
    config::set(TEST_SPEC);
    // Keys appear in sorted order. app "0.2.1", product "chat" and shell 1 are not arguments; the
    // three arguments fill api, auth and version.
    EXPECT_EQ(page_global_script("https://chat.example.com", "https://auth.example.com",
                                 "20261114-132627-88c26b6b9cd7"),
              "window.__ORVANE_DESKTOP__ = "
              "Object.freeze({\"api\":\"https://chat.example.com\",\"app\":\"0.2.1\","
              "\"auth\":\"https://auth.example.com\",\"product\":\"chat\",\"shell\":1,"
              "\"version\":\"20261114-132627-88c26b6b9cd7\"});");
    // Quotes, backslashes and controls are escaped; "/" and non-ASCII are kept.
    EXPECT_EQ(
        page_global_script("a\"b\\c\n", "ü/", "\x01"),
        "window.__ORVANE_DESKTOP__ = Object.freeze({\"api\":\"a\\\"b\\\\c\\n\",\"app\":\"0.2.1\","
        "\"auth\":\"ü/\",\"product\":\"chat\",\"shell\":1,\"version\":\"\\u0001\"});");
}

} // namespace
