// The gate's pure rules: plugin addresses, glob patterns, grants and origins.
#include <framework/core/access.hpp>

#include <gtest/gtest.h>

namespace {

// Only the exact lower-case "plugin:" prefix makes an address; the rest splits at the first "|"
// into plugin and command, empty parts are kept, and anything after a second "|" is dropped.
TEST(PluginAddress, SplitsNames) {
    struct Case {
        std::string name;
        bool plugin;
        std::string plugin_name, command;
    } cases[] = {
        {"plugin:orvane-cache|load", true, "orvane-cache", "load"},
        {"plugin:orvane-cache", true, "orvane-cache", ""},
        {"plugin:orvane-cache|load|more", true, "orvane-cache", "load"},
        {"plugin:|x", true, "", "x"},
        {"plugin:", true, "", ""},
        {"Plugin:orvane-cache|load", false, "", ""},
        {"plugin", false, "", ""},
        {"notify", false, "", ""},
    };
    for (const auto& c : cases) {
        auto address = fw::plugin_address(c.name);
        ASSERT_EQ(address.has_value(), c.plugin) << c.name;
        if (!address)
            continue;
        EXPECT_EQ(address->plugin, c.plugin_name) << c.name;
        EXPECT_EQ(address->command, c.command) << c.name;
    }
}

// A match must cover the whole text: "*" matches any run, including none, "?" exactly one
// character, and letters compare with their case.
TEST(Glob, MatchesWholeLabelsCaseSensitively) {
    struct Case {
        std::string pattern, text;
        bool match;
    } cases[] = {
        {"main", "main", true},     {"main", "Main", false},  {"main", "main2", false},
        {"main", "mai", false},     {"main*", "main2", true}, {"*", "", true},
        {"m?in", "main", true},     {"*n", "main", true},     {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(CommandAccess, GrantsOnlyTheMatchingWindowAndOrigin) {
    fw::CommandAccess access;
    // One grant: the window list {"main"}, an empty second list and the own-content origin kind.
    access.add("plugin:orvane-cache|load",
               fw::CommandGrant{{"main"}, {}, fw::OriginKind::OwnContent});
    auto own = fw::OriginKind::OwnContent;
    // A grant applies only when the command name matches exactly, the labels match with their case
    // and the origin kind agrees; a longer or shorter plugin address matches nothing.
    EXPECT_EQ(access.grants_for("plugin:orvane-cache|load", "main", "main", own).size(), 1u);
    EXPECT_TRUE(
        access.grants_for("plugin:orvane-cache|load", "main", "main", fw::OriginKind::Remote)
            .empty());
    EXPECT_TRUE(access.grants_for("plugin:orvane-cache|load", "other", "other", own).empty());
    EXPECT_TRUE(access.grants_for("plugin:orvane-cache|load", "MAIN", "MAIN", own).empty());
    EXPECT_TRUE(access.grants_for("plugin:orvane-cache|load|x", "main", "main", own).empty());
    EXPECT_TRUE(access.grants_for("plugin:orvane-cache", "main", "main", own).empty());
    // App commands are then admitted only from the exact label "main" and only for own content, so
    // "mainly" and a remote origin are refused.
    access.allow_app_commands_from("main");
    EXPECT_TRUE(access.admits_app_command("main", own));
    EXPECT_FALSE(access.admits_app_command("main", fw::OriginKind::Remote));
    EXPECT_FALSE(access.admits_app_command("mainly", own));
}

// Own content means scheme app, host localhost and no port; any other host, port or scheme,
// localhost over http or https included, and text that does not parse are all remote.
TEST(Origin, OwnContentIsExactlyTheAppOrigin) {
    struct Case {
        std::string url;
        fw::OriginKind kind;
    } cases[] = {
        {"app://localhost/index.html", fw::OriginKind::OwnContent},
        {"app://localhost/", fw::OriginKind::OwnContent},
        {"app://elsewhere/x", fw::OriginKind::Remote},
        {"app://localhost:8080/x", fw::OriginKind::Remote},
        // Another server on the same host name is not our content.
        {"https://localhost/x", fw::OriginKind::Remote},
        {"http://localhost/x", fw::OriginKind::Remote},
        {"http://localhost:3000/", fw::OriginKind::Remote},
        {"https://chat.orvane.com/", fw::OriginKind::Remote},
        {"about:blank", fw::OriginKind::Remote},
        {"not a url", fw::OriginKind::Remote},
        {"", fw::OriginKind::Remote},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::classify_origin(c.url), c.kind) << c.url;
}

} // namespace
