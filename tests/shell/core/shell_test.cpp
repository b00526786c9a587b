// The desktop side of the shell on the headless backend: the shell commands through the real
// dispatch, notification clicks, the link policy callbacks, incoming URLs and downloads.
#include "shell_fixture.hpp"

#include <orvane_shell/config.hpp>

#include <gtest/gtest.h>
#include <temp_dir.hpp>

#include <algorithm>
#include <climits>

namespace {

using desktop_test::ShellApp;
using fw::Json;

std::string api_url(const std::string& path) {
    return "https://" + orvane_shell::api_host() + path;
}

// The shell brings the main window forward with a focus operation, so the presence of "focus"
// among the recorded operations is the test's sign that this happened.
bool focused(const std::vector<std::string>& operations) {
    return std::ranges::find(operations, "focus") != operations.end();
}

// Each notify call answers the next id as JSON text, starting at 1. The shell remembers the url
// given for each id and reports it when that notification is clicked.
TEST(ShellCommandsTest, NotifyAnswersIdsAndAClickReportsTheRememberedPath) {
    ShellApp shell;
    shell.listen("orvane://notification-clicked");
    auto first = shell.call("notify", {{"title", "Hello"}, {"body", "World"}, {"url", "/c/42"}});
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.text, "1");
    EXPECT_EQ(shell.call("notify", {{"title", "t"}, {"body", "b"}, {"url", nullptr}}).text, "2");
    ASSERT_EQ(shell.notifications->shown().size(), 2u);
    EXPECT_EQ(shell.notifications->shown()[0].title, "Hello");
    EXPECT_EQ(shell.notifications->shown()[0].body, "World");

    // Clearing first means the later focus check sees only what the taps caused.
    shell.clear_operations();
    shell.notifications->fire({"tap", 1});
    // A second tap on the same id yields the same payload again, so the remembered path is kept
    // after a click.
    shell.notifications->fire({"tap", 1});
    shell.notifications->fire({"tap", 2});
    // Id 77 was never issued, yet it still yields a click event with a null url: every tap is
    // forwarded, and only the path lookup comes up empty.
    shell.notifications->fire({"tap", 77});
    const auto clicks = shell.events("orvane://notification-clicked");
    ASSERT_EQ(clicks.size(), 4u);
    EXPECT_EQ(clicks[0], Json::parse(R"({"id":1,"url":"/c/42"})"));
    EXPECT_EQ(clicks[1], clicks[0]);
    EXPECT_EQ(clicks[2], Json::parse(R"({"id":2,"url":null})"));
    EXPECT_EQ(clicks[3], Json::parse(R"({"id":77,"url":null})"));
    EXPECT_TRUE(focused(shell.operations()));
}

// Only the exact lowercase "tap" action with an id counts. "reply", a tap without an id and "Tap"
// emit nothing and do not focus the window.
TEST(ShellCommandsTest, OtherActionsAndTapsWithoutANotificationAreIgnored) {
    ShellApp shell;
    shell.listen("orvane://notification-clicked");
    ASSERT_TRUE(shell.call("notify", {{"title", "t"}, {"body", "b"}, {"url", "/x"}}).ok);
    shell.clear_operations();
    shell.notifications->fire({"reply", 1});
    shell.notifications->fire({"tap", std::nullopt});
    shell.notifications->fire({"Tap", 1});
    EXPECT_TRUE(shell.events("orvane://notification-clicked").empty());
    EXPECT_FALSE(focused(shell.operations()));
}

// The error names the offending key and the command, each in backticks. The fields are checked in
// the order title, body, url, so the last case, with a null title and a numeric body, reports
// `title`.
TEST(ShellCommandsTest, NotifyRefusesBadArgumentsAndPassesTheComponentsMessage) {
    ShellApp shell;
    const std::pair<Json, std::string> refused[] = {
        {Json::object(), "title"},
        {{{"title", 5}, {"body", "b"}}, "title"},
        {{{"title", "t"}}, "body"},
        {{{"title", "t"}, {"body", "b"}, {"url", 3}}, "url"},
        {{{"title", nullptr}, {"body", 1}}, "title"},
    };
    for (const auto& [args, key] : refused) {
        auto answer = shell.call("notify", args);
        EXPECT_FALSE(answer.ok) << args.dump();
        EXPECT_NE(answer.text.find("`" + key + "`"), std::string::npos) << answer.text;
        EXPECT_NE(answer.text.find("`notify`"), std::string::npos) << answer.text;
    }
    // Argument checks happen before the notification component is reached.
    EXPECT_TRUE(shell.notifications->shown().empty());

    // When the component fails, its message is passed through unchanged as the answer text.
    shell.notifications->fail_with("no notification server");
    auto failed = shell.call("notify", {{"title", "t"}, {"body", "b"}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "no notification server");
    shell.notifications->fail_with(std::nullopt);
    // The failed call used id 1.
    EXPECT_EQ(shell.call("notify", {{"title", "t"}, {"body", "b"}}).text, "2");
}

// Counts above zero reach the badge unchanged, INT64_MAX included. Zero and negative counts become
// nullopt, which removes the badge. A fractional count and a string are refused before the badge
// is called, so the badge records exactly four calls.
TEST(ShellCommandsTest, SetBadgeShowsPositiveCountsAndRemovesTheRest) {
    ShellApp shell;
    for (const auto& count : {Json(7), Json(0), Json(-3), Json(INT64_MAX)})
        EXPECT_EQ(shell.call("set_badge", {{"count", count}}).text, "null");
    EXPECT_FALSE(shell.call("set_badge", {{"count", 2.5}}).ok);
    EXPECT_FALSE(shell.call("set_badge", {{"count", "3"}}).ok);
    const std::vector<std::optional<std::int64_t>> expected = {7, std::nullopt, std::nullopt,
                                                               INT64_MAX};
    EXPECT_EQ(shell.badge->calls(), expected);
}

// These permission commands answer granted without consulting any component. get_active passes the
// fixture's access list, but no handler serves it, so dispatch answers not found.
TEST(ShellCommandsTest, PermissionQueriesAnswerGranted) {
    ShellApp shell;
    EXPECT_EQ(shell.call("notify_request").text, "\"granted\"");
    EXPECT_EQ(shell.call("notify_permission").text, "\"granted\"");
    EXPECT_EQ(shell.call("plugin:notification|is_permission_granted").text, "true");
    EXPECT_EQ(shell.call("plugin:notification|request_permission").text, "\"granted\"");
    EXPECT_EQ(shell.call("plugin:notification|permission_state").text, "\"granted\"");
    auto unserved = shell.call("plugin:notification|get_active");
    EXPECT_FALSE(unserved.ok);
    EXPECT_EQ(unserved.text, "Command get_active not found");
}

// Dispatch matches command names exactly, so a capitalised name finds nothing.
TEST(ShellCommandsTest, NamesAreCaseSensitive) {
    ShellApp shell;
    auto answer = shell.call("Notify", {{"title", "t"}, {"body", "b"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Command Notify not found");
}

// open_external answers null for every parsable URL. Only mailto, tel and https URLs reach the
// opener; ftp, file and javascript URLs are dropped without an error.
TEST(ShellCommandsTest, OpenExternalHandsOutAllowedSchemesAndOpensInAppPaths) {
    ShellApp shell;
    shell.listen("orvane://open");
    for (const char* url : {"mailto:someone@example.com", "tel:+123", "https://example.com/a",
                            "ftp://example.com/file", "file:///etc/passwd", "javascript:alert(1)"})
        EXPECT_EQ(shell.call("open_external", {{"url", url}}).text, "null") << url;
    const std::vector<std::string> opened = {"mailto:someone@example.com", "tel:+123",
                                             "https://example.com/a"};
    EXPECT_EQ(shell.opener->opened(), opened);

    // A URL on the API host stays inside the app instead: the open event carries the path and
    // query with the fragment removed, so "/c/42?x=1#f" becomes "/c/42?x=1", and the opener is not
    // called.
    EXPECT_EQ(shell.call("open_external", {{"url", api_url("/c/42?x=1#f")}}).text, "null");
    EXPECT_EQ(shell.events("orvane://open"),
              std::vector<Json>{Json::parse(R"({"path":"/c/42?x=1"})")});
    EXPECT_EQ(shell.opener->opened().size(), 3u);

    // Text without a scheme does not parse, so the command fails with some message.
    auto relative = shell.call("open_external", {{"url", "no scheme here"}});
    EXPECT_FALSE(relative.ok);
    EXPECT_FALSE(relative.text.empty());
    // An opener failure is not reported to the page; the command still answers null.
    shell.opener->fail_open_with("no handler");
    EXPECT_EQ(shell.call("open_external", {{"url", "https://example.com/b"}}).text, "null");
}

// autostart_set answers the state queried after the change, not the state requested.
TEST(ShellCommandsTest, AutostartReportsTheStateAfterTheChange) {
    ShellApp shell;
    EXPECT_EQ(shell.call("autostart_get").text, "false");
    EXPECT_EQ(shell.call("autostart_set", {{"on", true}}).text, "true");
    EXPECT_EQ(shell.call("autostart_get").text, "true");
    EXPECT_EQ(shell.call("autostart_set", {{"on", false}}).text, "false");
    EXPECT_FALSE(shell.call("autostart_set", {{"on", "yes"}}).ok);

    // While the query fails, asking for true still answers false, and autostart_get also reports
    // false.
    shell.autostart->fail_query_with("query failed");
    EXPECT_EQ(shell.call("autostart_set", {{"on", true}}).text, "false");
    EXPECT_EQ(shell.call("autostart_get").text, "false");
    shell.autostart->fail_query_with(std::nullopt);
    // A failed change is reported with the component's own message.
    shell.autostart->fail_change_with("cannot write the entry");
    auto failed = shell.call("autostart_set", {{"on", false}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "cannot write the entry");
}

// fire_navigation returns whether the webview may continue. Own content, about, data, blob and
// outside https pages load in place. API-host links are refused and turned into an in-app open
// event. mailto, tel and pages on the site domain are refused and handed to the opener. Other
// schemes and unparsable text are refused with nothing else done.
TEST(LinkPolicyTest, NavigationDecisions) {
    ShellApp shell;
    shell.listen("orvane://open");
    const std::pair<std::string, bool> cases[] = {
        {"app://localhost/index.html", true},
        {"about:blank", true},
        {"data:text/html,hi", true},
        {"blob:app://localhost/1", true},
        {"https://example.com/page", true},
        {api_url("/c/42?x=1#frag"), false},
        {"mailto:a@example.com", false},
        {"tel:123", false},
        {"https://www." + std::string(orvane_shell::build::site_domain) + "/pricing", false},
        {"ftp://example.com/x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"not a url", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(shell.backend->fire_navigation("main", url), allowed) << url;
    // Of all the cases, only the API-host link became an open event, again without its fragment.
    EXPECT_EQ(shell.events("orvane://open"),
              std::vector<Json>{Json::parse(R"({"path":"/c/42?x=1"})")});
    const std::vector<std::string> opened = {
        "mailto:a@example.com", "tel:123",
        "https://www." + std::string(orvane_shell::build::site_domain) + "/pricing"};
    EXPECT_EQ(shell.opener->opened(), opened);
}

// API-host paths outside the web client, such as file downloads or API endpoints, are refused and
// sent to the browser rather than opened in the app. The ASSERT_TRUE guards this test's
// precondition that the host counts as part of the site.
TEST(LinkPolicyTest, ApiHostPathsOutsideTheClientGoToTheBrowserOnTheMakersSite) {
    ShellApp shell;
    // With the built-in settings the API host is on the maker's site.
    ASSERT_TRUE(orvane_shell::config::orvane_site(orvane_shell::api_host()));
    EXPECT_FALSE(shell.backend->fire_navigation("main", api_url("/files/report.pdf")));
    EXPECT_FALSE(shell.backend->fire_navigation("main", api_url("/v1/me")));
    EXPECT_EQ(shell.opener->opened(),
              (std::vector<std::string>{api_url("/files/report.pdf"), api_url("/v1/me")}));
}

// fire_new_window never creates a window. An https address goes to the opener. A link in the app's
// own scheme becomes an open event; its "open" host is dropped, so "//open/inbox" gives "/inbox".
// Own-content pages, ftp and unparsable text produce nothing.
TEST(LinkPolicyTest, NewWindowsNeverOpenAndWebAddressesGoToTheBrowser) {
    ShellApp shell;
    shell.listen("orvane://open");
    shell.backend->fire_new_window("main", "https://example.com/x");
    shell.backend->fire_new_window("main", "app://localhost/other.html");
    shell.backend->fire_new_window("main", "orvane-chat://open/inbox");
    shell.backend->fire_new_window("main", "ftp://example.com/");
    shell.backend->fire_new_window("main", "%%%");
    EXPECT_EQ(shell.opener->opened(), std::vector<std::string>{"https://example.com/x"});
    EXPECT_EQ(shell.events("orvane://open"),
              std::vector<Json>{Json::parse(R"({"path":"/inbox"})")});
    // Only the main window exists afterwards, so no new window was opened.
    EXPECT_EQ(shell.backend->window_labels(), std::vector<std::string>{"main"});
}

TEST(LinkPolicyTest, AnOutsidePageReturnsToTheLastOwnContentPage) {
    ShellApp shell;
    auto& navigations = shell.backend->windows["main"].navigations;
    shell.backend->fire_page_load("main", "https://example.com/a", fw::PageLoadStage::Started);
    ASSERT_FALSE(navigations.empty());
    EXPECT_EQ(navigations.back(), "app://localhost/");

    shell.backend->fire_page_load("main", "app://localhost/c/9", fw::PageLoadStage::Finished);
    // A Finished event for an outside page does nothing: "b" reaches the opener only once, from
    // the Started event below.
    shell.backend->fire_page_load("main", "https://example.com/b", fw::PageLoadStage::Finished);
    // A page that has only started is not remembered, so the return below goes to c/9, not c/10.
    shell.backend->fire_page_load("main", "app://localhost/c/10", fw::PageLoadStage::Started);
    // Recording the count first proves that exactly one navigation follows.
    const auto before = navigations.size();
    shell.backend->fire_page_load("main", "https://example.com/b", fw::PageLoadStage::Started);
    ASSERT_EQ(navigations.size(), before + 1);
    EXPECT_EQ(navigations.back(), "app://localhost/c/9");
    EXPECT_EQ(shell.opener->opened(),
              (std::vector<std::string>{"https://example.com/a", "https://example.com/b"}));
}

// A second launch focuses the main window even when it brings no link. The first argument is
// skipped. Only app-scheme links become open events; "plain", a file path and the auth link
// produce none. A host other than "open" becomes the path, so "//settings" gives "/settings".
TEST(IncomingUrlsTest, SecondLaunchFocusesAndHandlesEachArgumentOnce) {
    ShellApp shell;
    shell.listen("orvane://open");
    shell.clear_operations();
    shell.backend->fire_second_instance({"orvane-chat"});
    EXPECT_TRUE(focused(shell.operations()));
    EXPECT_TRUE(shell.events("orvane://open").empty());

    shell.backend->fire_second_instance({"orvane-chat", "orvane-chat://open/inbox", "plain",
                                         "/tmp/file", "orvane-chat://auth/#code=x",
                                         "orvane-chat://settings"});
    EXPECT_EQ(shell.events("orvane://open"),
              (std::vector<Json>{Json::parse(R"({"path":"/inbox"})"),
                                 Json::parse(R"({"path":"/settings"})")}));
    // The program path itself is never handled, even when it looks like a link.
    shell.backend->fire_second_instance({"orvane-chat://open/never"});
    // The count is still two: the lone argument was skipped.
    EXPECT_EQ(shell.events("orvane://open").size(), 2u);
}

// Deep-link payloads must be JSON arrays whose every element is a parsable URL string. Within a
// valid batch, app-scheme links become events ("//b/c" gives "/b/c") and other URLs are skipped.
TEST(IncomingUrlsTest, DeepLinkEventsAreHandledAllOrNothing) {
    ShellApp shell;
    shell.listen("orvane://open");
    shell.deep_links->fire(
        R"(["orvane-chat://open/a","orvane-chat://b/c","https://example.com/x"])");
    EXPECT_EQ(
        shell.events("orvane://open"),
        (std::vector<Json>{Json::parse(R"({"path":"/a"})"), Json::parse(R"({"path":"/b/c"})")}));
    // Any bad element, a payload that is not an array, truncated JSON, an empty payload,
    // undecodable bytes or an empty array drops the whole payload.
    for (const char* payload :
         {R"(["orvane-chat://open/x","not a url"])", R"(["orvane-chat://open/x",1])",
          R"("orvane-chat://open/x")", R"({"url":"orvane-chat://open/x"})",
          "[\"orvane-chat://open/x\"", "", "\xff\xfe", "[]"})
        shell.deep_links->fire(payload);
    EXPECT_EQ(shell.events("orvane://open").size(), 2u);
}

// Launch URLs from the deep-link component are handled during set-up and bring the window forward;
// without them, start-up performs no focus.
TEST(IncomingUrlsTest, LaunchUrlsAreHandledAtSetUp) {
    ShellApp without;
    EXPECT_FALSE(focused(without.operations()));
    ShellApp with({"orvane-chat", "orvane-chat://open/inbox"},
                  std::vector<std::string>{"orvane-chat://open/inbox"});
    EXPECT_TRUE(focused(with.operations()));
}

// HOME points at a temporary directory, so the shell's downloads folder is HOME/Downloads. The
// previous value is put back in TearDown.
class DownloadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home_.path().c_str(), 1);
        std::filesystem::create_directories(folder());
    }
    void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }
    std::filesystem::path folder() const { return home_.path() / "Downloads"; }

    // Fires a Requested event whose destination the shell may rewrite. It returns whether the
    // download may proceed and passes back the destination the handler left.
    bool request(ShellApp& shell, const std::string& url, const std::string& proposed,
                 std::filesystem::path& chosen) {
        fw::DownloadEvent event;
        event.kind = fw::DownloadEvent::Kind::Requested;
        event.url = url;
        event.destination = proposed;
        const bool go = shell.backend->fire_download("main", event);
        chosen = event.destination;
        return go;
    }
    // Finished events must always be accepted, whether the download succeeded or not.
    void finish(ShellApp& shell, const std::string& url, std::optional<std::filesystem::path> path,
                bool success) {
        fw::DownloadEvent event;
        event.kind = fw::DownloadEvent::Kind::Finished;
        event.url = url;
        event.path = std::move(path);
        event.success = success;
        EXPECT_TRUE(shell.backend->fire_download("main", event));
    }

    desktop_test::TempDir home_;
    std::string saved_home_;
};

// The directory of the proposed destination is ignored: the file name goes into the Downloads
// folder. A taken name gets " (2)" before its extension.
TEST_F(DownloadsTest, RequestedDownloadsGetAFreeNameAndFinishedOnesAreRevealed) {
    ShellApp shell;
    std::filesystem::path chosen;
    ASSERT_TRUE(request(shell, "https://example.com/files/report.pdf", "/tmp/elsewhere/report.pdf",
                        chosen));
    EXPECT_EQ(chosen, folder() / "report.pdf");
    // Creating the file occupies the name, so the next request must pick another.
    desktop_test::touch(chosen);
    ASSERT_TRUE(
        request(shell, "https://example.com/files/report.pdf?v=2", "/tmp/report.pdf", chosen));
    EXPECT_EQ(chosen, folder() / "report (2).pdf");

    // Reported without a path: the recorded one is revealed and forgotten.
    finish(shell, "https://example.com/files/report.pdf?v=2", std::nullopt, true);
    finish(shell, "https://example.com/files/report.pdf?v=2", std::nullopt, true);
    // Reported with a path: that path is revealed.
    finish(shell, "https://example.com/files/report.pdf", folder() / "given.pdf", true);
    EXPECT_EQ(shell.opener->revealed(), (std::vector<std::filesystem::path>{
                                            folder() / "report (2).pdf", folder() / "given.pdf"}));
}

// A failed finish reveals nothing, with or without a path, and also drops the URL's record.
TEST_F(DownloadsTest, FailedDownloadsAreNeverRevealed) {
    ShellApp shell;
    std::filesystem::path chosen;
    ASSERT_TRUE(request(shell, "https://example.com/a.bin", "", chosen));
    finish(shell, "https://example.com/a.bin", std::nullopt, false);
    finish(shell, "https://example.com/a.bin", folder() / "a.bin", false);
    // The failed one left the registry: a later success without a path has nothing to reveal.
    finish(shell, "https://example.com/a.bin", std::nullopt, true);
    EXPECT_TRUE(shell.opener->revealed().empty());
}

// Each proposed name is reduced to a single file in the Downloads folder. A ".." name falls back
// to the URL's last segment, with its escapes kept. ':' and '\' become '-', a blank name becomes
// "download", and control bytes are kept.
TEST_F(DownloadsTest, HostileNamesStayInsideTheDownloadsFolder) {
    ShellApp shell;
    const std::pair<std::string, std::string> cases[] = {
        {"/x/..", "..%2f..%2fetc"}, // the URL's last segment, escapes kept
        {"/x/q1:q2.txt", "q1-q2.txt"},    {"/x/   ", "download"},
        {"/x/a\\..\\..\\b", "a-..-..-b"}, {"/x/\x01\x7f.txt", "\x01\x7f.txt"},
    };
    for (const auto& [proposed, expected] : cases) {
        std::filesystem::path chosen;
        ASSERT_TRUE(request(shell, "https://example.com/..%2f..%2fetc", proposed, chosen));
        EXPECT_EQ(chosen, folder() / expected) << proposed;
        EXPECT_EQ(chosen.parent_path(), folder());
    }
}

// Numbered names run from 2 up to 999. With the plain name and every numbered one taken, the
// request is refused and the existing file keeps its content.
TEST_F(DownloadsTest, WhenEveryNameIsTakenTheDownloadIsRefusedAndNothingIsReplaced) {
    ShellApp shell;
    desktop_test::touch(folder() / "full.txt", "keep me");
    // Creates the 998 files "full (2).txt" through "full (999).txt".
    for (int n = 2; n <= 999; ++n)
        desktop_test::touch(folder() / ("full (" + std::to_string(n) + ").txt"));
    std::filesystem::path chosen;
    EXPECT_FALSE(request(shell, "https://example.com/full.txt", "/tmp/full.txt", chosen));
    EXPECT_EQ(desktop_test::read_text(folder() / "full.txt"), "keep me");
    // The refused request left no record, so this successful finish has nothing to reveal.
    finish(shell, "https://example.com/full.txt", std::nullopt, true);
    EXPECT_TRUE(shell.opener->revealed().empty());
}

} // namespace
