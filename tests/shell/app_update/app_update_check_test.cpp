// Every row of the application-update failure table, manual and automatic, with the exact
// notification and standard-error texts, against a local https update server.
#include <orvane_shell/app_update.hpp>

#include <framework/base/runtime.hpp>

#include <gtest/gtest.h>
#include <raw_server.hpp>
#include <updater/updater_fixtures.hpp>

#include <atomic>
#include <mutex>

namespace {

using namespace updater_test;
namespace au = orvane_shell::app_update;

// Each test gets its own https server, an installed 0.2.1 tree at `app`, a 0.2.2 package, and
// surroundings that record every effect as a prefixed line in `seen`.
class AppUpdateCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(key.ok());
        ASSERT_TRUE(stranger.ok());
        // The installed record is process-wide, so an install left by an earlier test would
        // otherwise end this test's checks before any request is made.
        if (auto guard = au::installed_record().lock())
            **guard = std::nullopt;
        lay_out(app, "0.2.1");
        package = install_tree("0.2.2").bytes();

        // This path is the endpoint template below, expanded for linux/x86_64/0.2.1. `status` and
        // `body` are read under the lock because offer and answer change them from the test
        // thread.
        server.routes().Get("/v1/chat/app/linux/x86_64/0.2.1",
                            [this](const httplib::Request&, httplib::Response& response) {
                                ++requests;
                                std::lock_guard lock(mutex);
                                response.status = status;
                                if (!body.empty())
                                    response.set_content(body, "application/json");
                            });
        // Serves the 0.2.2 package bytes and counts each download, so a test can show that a
        // refusal happened before anything was fetched.
        server.routes().Get("/pkg.zip",
                            [this](const httplib::Request&, httplib::Response& response) {
                                ++downloads;
                                response.set_content(std::string(package.begin(), package.end()),
                                                     "application/octet-stream");
                            });
        ASSERT_TRUE(server.start());
        endpoint = server.base() +
                   "/v1/chat/app/{{target}}/{{arch}}/{{current_version}}?channel=stable&id=i";
        // The default manifest offers 0.2.2, signed with the trusted key.
        offer("0.2.2", key, "");
    }

    // The server offers `version`, signed by `signer`, with `extra` members in the manifest.
    void offer(const std::string& version, const SigningKey& signer, const std::string& extra) {
        // `extra` is placed right after the version string and so must start with a comma, as in
        // ,"required":true. A `signer` other than `key`, such as `stranger`, produces a signature
        // the installer rejects.
        std::lock_guard lock(mutex);
        status = 200;
        body = R"({"version":")" + version + "\"" + extra +
               R"(,"platforms":{"linux-x86_64":{"url":")" + server.base() +
               R"(/pkg.zip","signature":")" + base64(signer.sign_bytes(package)) + R"("}}})";
    }
    // Sets a bare status code such as 204 or 404; with `body` empty the handler sends no content.
    void answer(int code) {
        std::lock_guard lock(mutex);
        status = code;
        body.clear();
    }

    au::Surroundings surroundings() {
        au::Surroundings around;
        around.name = "Orvane Chat";
        around.user_agent = "OrvaneChatDesktop/0.2.1";
        // Read through a lambda so that a test can change `endpoint` before calling run.
        around.endpoint = [this] { return endpoint; };
        around.updater = [this]() -> std::expected<fw::updater::UpdaterBuilder, std::string> {
            // The builder's own endpoint list is an address that never resolves; the manifest is
            // fetched from `endpoint`, and the package is installed into `app`.
            fw::updater::UpdaterBuilder builder({key.encoded_public(),
                                                 {"https://never.invalid/"},
                                                 *fw::parse_semver("0.2.1"),
                                                 std::string(IDENTIFIER)});
            builder.install_dir(app);
            return builder;
        };
        around.say = [this](std::string_view text) { seen.push_back("say: " + std::string(text)); };
        around.log = [this](std::string_view line) { seen.push_back("log: " + std::string(line)); };
        around.enable_restart = [this] { seen.push_back("restart enabled"); };
        around.announce = [this](const au::Ready& ready) {
            seen.push_back("event: " + ready.to_json());
        };
        return around;
    }

    std::vector<std::string> run(bool manual) {
        seen.clear();
        // Blocks until the check finishes and returns the effects in the order they happened.
        fw::block_on(au::run_check(surroundings(), manual));
        return seen;
    }

    TempDir dir;
    SigningKey key{dir.path() / "key"};
    SigningKey stranger{dir.path() / "stranger"};
    fs::path app = dir.path() / "orvane-chat";
    fw::Bytes package;
    HttpsServer server;
    std::mutex mutex;
    int status = 200;
    std::string body;
    std::atomic<int> requests{0};
    std::atomic<int> downloads{0};
    std::string endpoint;
    std::vector<std::string> seen;
};

using Lines = std::vector<std::string>;

TEST_F(AppUpdateCheckTest, AnUpdateInstalledEarlierEndsTheCheckWithoutARequest) {
    **au::installed_record().lock() = au::Ready{"0.2.5", false};
    EXPECT_EQ(run(true), (Lines{"say: Orvane Chat 0.2.5 is installed. Restart to use it."}));
    EXPECT_EQ(run(false), Lines{});
    EXPECT_EQ(requests, 0);
}

TEST_F(AppUpdateCheckTest, AnEndpointThatDoesNotParseIsOnlyLogged) {
    endpoint = "no scheme here";
    // The expected text is built from the same parser's error, so the test follows that parser's
    // wording. Neither mode shows a notification.
    auto message = fw::Url::parse(endpoint).error();
    for (bool manual : {true, false})
        EXPECT_EQ(run(manual), (Lines{"log: Orvane Chat: app update endpoint: " + message}));
    EXPECT_EQ(requests, 0);
}

TEST_F(AppUpdateCheckTest, AnInsecureEndpointFailsTheSetUp) {
    endpoint = "http://127.0.0.1:9/v1/chat/app/{{target}}/{{arch}}/{{current_version}}";
    const std::string e =
        "The configured updater endpoint must use a secure protocol like `https`.";
    // A plain http endpoint fails when the updater is set up. The manual report is shown before
    // the log line here, whereas a failed fetch below logs first and shows second.
    EXPECT_EQ(run(true), (Lines{"say: Couldn't check for updates (" + e + ").",
                                "log: Orvane Chat: updater: " + e}));
    EXPECT_EQ(run(false), (Lines{"log: Orvane Chat: updater: " + e}));
}

TEST_F(AppUpdateCheckTest, AFailedCheckIsLoggedThenShown) {
    answer(404);
    const std::string e = "Could not fetch a valid release JSON from the remote";
    EXPECT_EQ(run(true), (Lines{"log: Orvane Chat: update check: " + e,
                                "say: Couldn't check for updates (" + e + ")."}));
    EXPECT_EQ(run(false), (Lines{"log: Orvane Chat: update check: " + e}));
}

// An answer cut off inside its head fails the check with the HTTP client's message for a
// dropped connection.
TEST_F(AppUpdateCheckTest, AnAnswerCutOffInsideItsHeadFailsTheCheck) {
    // Answers every request with a head that stops in the middle of a header name, using the main
    // server's certificate so that the TLS handshake succeeds.
    signin_test::RawServer cut(
        [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Le"); },
        server.authority().server_cert, server.authority().server_key);
    ASSERT_TRUE(cut.start());
    endpoint = cut.base("https") +
               "/v1/chat/app/{{target}}/{{arch}}/{{current_version}}?channel=stable&id=i";
    // The message names the fully expanded URL; the single connection and zero downloads show that
    // the client neither retried nor went on to the package.
    const std::string e = "request to " + cut.base("https") +
                          "/v1/chat/app/linux/x86_64/0.2.1?channel=stable&id=i failed: the "
                          "connection dropped before the answer's head ended";
    EXPECT_EQ(run(true), (Lines{"log: Orvane Chat: update check: " + e,
                                "say: Couldn't check for updates (" + e + ")."}));
    EXPECT_EQ(cut.connections(), 1);
    EXPECT_EQ(downloads, 0);
}

TEST_F(AppUpdateCheckTest, NoUpdateIsShownOnlyWhenManual) {
    // Both a 204 and a manifest offering the running 0.2.1 count as no update, and only a manual
    // check reports it.
    answer(204);
    EXPECT_EQ(run(true), (Lines{"say: You have the latest Orvane Chat."}));
    EXPECT_EQ(run(false), Lines{});
    offer("0.2.1", key, "");
    EXPECT_EQ(run(true), (Lines{"say: You have the latest Orvane Chat."}));
    EXPECT_EQ(run(false), Lines{});
}

// The check ends before its last report shows, and asks then whether it is manual: a click
// that joined the check up to that moment gets the report; one after it starts a new check.
TEST_F(AppUpdateCheckTest, TheCheckEndsBeforeItsLastReportAndReadsTheJoinedClicksThen) {
    answer(204);
    for (bool joined : {true, false}) {
        seen.clear();
        auto around = surroundings();
        // The `end` hook runs before the final report and returns whether a click joined the
        // check. With true, an automatic check still shows the manual report, right after "end".
        around.end = [this, joined] {
            seen.push_back("end");
            return joined;
        };
        fw::block_on(au::run_check(std::move(around), false));
        const Lines expected =
            joined ? Lines{"end", "say: You have the latest Orvane Chat."} : Lines{"end"};
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(AppUpdateCheckTest, AFailedInstallationIsLoggedThenShown) {
    // The package is signed with a key the program does not trust. The error text is taken from
    // the log line and must reappear unchanged inside the notification.
    offer("0.2.2", stranger, "");
    auto tree = snapshot(app);
    auto manual = run(true);
    ASSERT_EQ(manual.size(), 3u);
    EXPECT_EQ(manual[0], "say: Downloading Orvane Chat 0.2.2\u2026");
    const std::string prefix = "log: Orvane Chat: update 0.2.2 didn't install: ";
    ASSERT_TRUE(manual[1].starts_with(prefix + "the signature was made with key ")) << manual[1];
    auto e = manual[1].substr(prefix.size());
    EXPECT_EQ(manual[2], "say: The update didn't install (" + e + ").");
    EXPECT_EQ(run(false), (Lines{prefix + e}));
    // The installed tree is byte-for-byte unchanged and nothing is recorded as installed.
    EXPECT_EQ(snapshot(app), tree);
    EXPECT_FALSE(au::installed());
}

// A build tree in place of an installation: one standard-error line and the failure table's
// notification, no download, and nothing on disk changes.
TEST_F(AppUpdateCheckTest, AFolderThatIsNotAnInstallationIsRefusedAndLeftAsItIs) {
    // Replaces the installation with a folder holding a script and a CMake cache but no
    // installation marker.
    fs::remove_all(app);
    write_text(app / "orvane-chat", "#!/bin/sh\n");
    write_text(app / "CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=orvane_chat\n");
    const auto before = snapshot(dir.path());
    const std::string e = "the folder " + app.string() +
                          " is not an installation that this program can replace: it has no "
                          "installation marker for com.orvane.chat";
    EXPECT_EQ(run(true), (Lines{"say: Downloading Orvane Chat 0.2.2\u2026",
                                "log: Orvane Chat: update 0.2.2 didn't install: " + e,
                                "say: The update didn't install (" + e + ")."}));
    EXPECT_EQ(run(false), (Lines{"log: Orvane Chat: update 0.2.2 didn't install: " + e}));
    // The whole temporary folder is compared, not only `app`, and no download took place, so the
    // refusal comes before the package is fetched.
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(downloads, 0);
    EXPECT_FALSE(au::installed());
}

TEST_F(AppUpdateCheckTest, AManualInstallationReportsEverything) {
    auto lines = run(true);
    // A manual success follows the order say, log, enable restart, announce, say; the announced
    // JSON carries required false.
    EXPECT_EQ(lines, (Lines{"say: Downloading Orvane Chat 0.2.2\u2026",
                            "log: Orvane Chat: 0.2.2 installed; used from the next start",
                            "restart enabled", R"(event: {"version":"0.2.2","required":false})",
                            "say: Orvane Chat 0.2.2 is ready. Choose Restart to Update in the "
                            "Orvane Chat menu."}));
    // The record and the version file on disk both move to 0.2.2, and every later check ends from
    // the record without a request.
    EXPECT_EQ(au::installed(), (au::Ready{"0.2.2", false}));
    EXPECT_EQ(read_text(app / "share/orvane-chat/version.txt"), "0.2.2");
    // Later checks end at once.
    int before = requests;
    EXPECT_EQ(run(true), (Lines{"say: Orvane Chat 0.2.2 is installed. Restart to use it."}));
    EXPECT_EQ(run(false), Lines{});
    EXPECT_EQ(requests, before);
}

TEST_F(AppUpdateCheckTest, AnAutomaticInstallationSpeaksOnlyWhenRequired) {
    // An automatic install of an update that is not required produces no notification, only the
    // log, the menu change and the event.
    EXPECT_EQ(run(false),
              (Lines{"log: Orvane Chat: 0.2.2 installed; used from the next start",
                     "restart enabled", R"(event: {"version":"0.2.2","required":false})"}));
}

TEST_F(AppUpdateCheckTest, ARequiredInstallationAlwaysSpeaks) {
    // With required true the automatic check also shows the ready notification, which then ends
    // with the required wording.
    offer("0.3.0", key, R"(,"required":true)");
    EXPECT_EQ(run(false), (Lines{"log: Orvane Chat: 0.3.0 installed; used from the next start",
                                 "restart enabled", R"(event: {"version":"0.3.0","required":true})",
                                 "say: Orvane Chat 0.3.0 is ready. Choose Restart to Update in the "
                                 "Orvane Chat menu soon: this update is required."}));
    EXPECT_EQ(au::installed(), (au::Ready{"0.3.0", true}));
}

TEST_F(AppUpdateCheckTest, RequiredOnlyForTheJsonTrueAfterAnAutomaticCheck) {
    // A string "true" and the number 1 do not count as required: three lines means no notification
    // was shown. The record is reset on each pass because a successful install would end the next
    // check at once.
    for (std::string extra : {R"(,"required":"true")", R"(,"required":1)"}) {
        if (auto guard = au::installed_record().lock())
            **guard = std::nullopt;
        offer("0.2.2", key, extra);
        auto lines = run(false);
        EXPECT_EQ(lines.size(), 3u) << extra;
        EXPECT_EQ(lines.back(), R"(event: {"version":"0.2.2","required":false})") << extra;
    }
}

TEST_F(AppUpdateCheckTest, LowerVersionsAndOtherBuildMetadataInstall) {
    // 0.2.0 is lower than the running 0.2.1, and 0.2.1+other differs from it only in build
    // metadata; both are installed.
    for (std::string version : {"0.2.0", "0.2.1+other"}) {
        if (auto guard = au::installed_record().lock())
            **guard = std::nullopt;
        offer(version, key, "");
        auto lines = run(false);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0],
                  "log: Orvane Chat: " + version + " installed; used from the next start");
        EXPECT_EQ(au::installed()->version, version);
    }
}

TEST(AppUpdateBrokenLock, ABrokenRecordCountsAsEmptyAndSkipsTheStore) {
    // With the record's lock broken, installed() reports nothing and the check goes on instead of
    // stopping. The endpoint "::" does not parse, so the only effect is one log line and no
    // request is made.
    au::installed_record().poison();
    EXPECT_FALSE(au::installed());
    au::Surroundings around;
    around.name = "Orvane Chat";
    std::vector<std::string> seen;
    around.endpoint = [] { return std::string("::"); };
    around.log = [&](std::string_view line) { seen.emplace_back(line); };
    around.say = [&](std::string_view text) { seen.emplace_back(text); };
    fw::block_on(au::run_check(around, true));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with("Orvane Chat: app update endpoint: "));
}

} // namespace
