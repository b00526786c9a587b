// The Linux deep-link component: settings, launch URLs filtered by scheme, delivered URLs.
#include <framework/core/deep_link.hpp>
#include <framework/desktop/linux_deep_links.hpp>

#include <gtest/gtest.h>

namespace {

// Builds the settings shape the component reads, {"desktop": {"schemes": [...]}}, from the given
// names; with no names it still yields the "schemes" key holding an empty array.
fw::Json settings(std::initializer_list<const char*> schemes) {
    fw::Json list = fw::Json::array();
    for (const char* scheme : schemes)
        list.push_back(scheme);
    return fw::Json{{"desktop", {{"schemes", list}}}};
}

TEST(DeepLinkTest, LaunchUrlsAreTheArgumentsOfAConfiguredScheme) {
    // The argument source is passed in as a callable, so the test decides what the launch
    // arguments are instead of the real process argv.
    fw::desktop::LinuxDeepLinks links([] {
        return std::vector<std::string>{"orvane-chat://open/program-path",
                                        "orvane-chat://open/a",
                                        "https://example.com/",
                                        "ORVANE-CHAT://open/b",
                                        "--flag",
                                        "/tmp/file",
                                        "orvane-chat:x",
                                        "orvane-chatx://open/c",
                                        ""};
    });
    // The scheme is configured in mixed case while the arguments use lower and upper case, so
    // matching must ignore case.
    ASSERT_TRUE(links.configure(settings({"Orvane-Chat"})));
    auto urls = links.launch_urls();
    ASSERT_TRUE(urls.has_value());
    // Both layers must hold: the result itself and the list inside it.
    ASSERT_TRUE(urls->has_value());
    // Traced: argument zero is skipped even though it matches, and https, flags, paths, the empty
    // string and a longer scheme name ("...chatx") are left out. "...chat:x" is kept, so a URL
    // needs only the scheme and a colon, not "//".
    EXPECT_EQ(**urls, (std::vector<std::string>{"orvane-chat://open/a", "ORVANE-CHAT://open/b",
                                                "orvane-chat:x"}));
}

TEST(DeepLinkTest, NoMatchingArgumentsMeansNoList) {
    fw::desktop::LinuxDeepLinks links([] {
        return std::vector<std::string>{"program", "https://example.com/"};
    });
    ASSERT_TRUE(links.configure(settings({"orvane-chat"})));
    // With no matching argument the answer equals nullopt rather than an empty list.
    EXPECT_EQ(links.launch_urls(), std::nullopt);
    fw::desktop::LinuxDeepLinks unconfigured([] {
        return std::vector<std::string>{"program", "orvane-chat://open/a"};
    });
    // An instance that was never configured knows no scheme, so even a matching argument gives no
    // list.
    EXPECT_EQ(unconfigured.launch_urls(), std::nullopt);
}

TEST(DeepLinkTest, MalformedSettingsAreRefused) {
    fw::desktop::LinuxDeepLinks links;
    // The refused shapes: not an object, "desktop" not an object, "schemes" not an array, a
    // non-string entry, and an empty scheme name.
    for (const auto& bad :
         {fw::Json(3), fw::Json{{"desktop", 1}}, fw::Json{{"desktop", {{"schemes", "x"}}}},
          fw::Json{{"desktop", {{"schemes", {1}}}}}, fw::Json{{"desktop", {{"schemes", {""}}}}}})
        EXPECT_FALSE(links.configure(bad).has_value()) << bad.dump();
    // An empty object is accepted; absent sections are not an error.
    EXPECT_TRUE(links.configure(fw::Json::object()).has_value());
}

TEST(DeepLinkTest, DeliveredUrlsOfOtherSchemesAreLeftOut) {
    fw::desktop::LinuxDeepLinks links([] { return std::vector<std::string>{}; });
    ASSERT_TRUE(links.configure(settings({"orvane-chat"})));
    std::vector<std::string> payloads;
    links.listen([&](const fw::DeepLinkEvent& event) { payloads.push_back(event.payload); });
    // Of three delivered URLs only the two of the configured scheme reach the listener, in one
    // event; the embedded quotes check that the payload is escaped as JSON.
    links.deliver({"https://example.com/", "orvane-chat://open/a", "orvane-chat://open/\"q\""});
    // A delivery with no matching URL raises no event at all, hence exactly one payload.
    links.deliver({"https://example.com/"});
    ASSERT_EQ(payloads.size(), 1u);
    // Parsed JSON is compared, so spacing in the payload does not matter.
    EXPECT_EQ(fw::Json::parse(payloads[0]),
              fw::Json::parse(R"(["orvane-chat://open/a","orvane-chat://open/\"q\""])"));
}

TEST(DeepLinkTest, ProcessArgumentsAreThisProgramsArgv) {
    auto arguments = fw::desktop::LinuxDeepLinks::process_arguments();
    ASSERT_FALSE(arguments.empty());
    // Argument zero comes from the real process, so it must contain the test binary's name.
    EXPECT_NE(arguments[0].find("desktop_deep_link_test"), std::string::npos);
}

} // namespace
