// The web-bundle check against a local update server on 127.0.0.1: every answer form, the
// download limits, verification, staging, the cleanup and the standard-error report.
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/updates.hpp>

#include <framework/base/runtime.hpp>

#include <bundle/bundle_fixtures.hpp>
#include <gtest/gtest.h>
#include <httplib.h>
#include <raw_server.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace bundle = orvane_shell::bundle;
using bundle_test::read_text;
using bundle_test::TempDir;
using bundle_test::write_text;
using Kind = bundle::Outcome::Kind;

namespace {

// One local HTTP server for the whole process: the update base URL is read once.
class UpdateServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    UpdateServer() {
        server_.set_tcp_nodelay(true);
        // Logs every path, and records the query and User-Agent only for the check path. The
        // handler is copied under the lock and run outside it, so a stalling handler does not
        // block serve() or the getters; with no handler the answer is 404.
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request.path);
                if (request.path == "/v1/chat/web") {
                    last_query_ = request.params;
                    last_agent_ = request.get_header_value("User-Agent");
                }
                handler = handler_;
            }
            if (handler)
                handler(request, response);
            else
                response.status = 404;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits up to about one second (500 polls of 2 ms) for the listener to run.
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~UpdateServer() {
        // Released first so that stall() loops end, letting stop() and join() finish.
        release_.store(true);
        server_.stop();
        thread_.join();
    }

    // Replacing the handler also clears the request log, so zip_requests() counts only what
    // followed the latest offer.
    void serve(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        requests_.clear();
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    httplib::Params last_query() {
        std::lock_guard lock(mutex_);
        return last_query_;
    }
    std::string last_agent() {
        std::lock_guard lock(mutex_);
        return last_agent_;
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Keeps a handler busy for at most `limit`, so that a test's server can always stop.
    void stall(std::chrono::milliseconds limit) {
        // Returns early once release_ is set by the destructor.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!release_.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> requests_;
    httplib::Params last_query_;
    std::string last_agent_;
    std::atomic<bool> release_{false};
};

UpdateServer& server() {
    // Made on first use and never destroyed, so it serves every test in the process. The update
    // base variable is set here, before any check reads it.
    static UpdateServer* instance = [] {
        auto* made = new UpdateServer;
        setenv("ORVANE_UPDATES", (made->origin() + "/").c_str(), 1);
        return made;
    }();
    return *instance;
}

// Joins the fields into JSON text without escaping; extra is inserted before the closing brace and
// must begin with a comma. For example, extra ,"min_shell":1 gives
// {"version":"2.0","sha256":"x","url":"u","signature":"s","min_shell":1}.
std::string manifest(std::string_view version, std::string_view sha256, std::string_view url,
                     std::string_view signature, std::string_view extra = "") {
    return "{\"version\":\"" + std::string(version) + "\",\"sha256\":\"" + std::string(sha256) +
           "\",\"url\":\"" + std::string(url) + "\",\"signature\":\"" + std::string(signature) +
           "\"" + std::string(extra) + "}";
}

// A signed bundle of `version` served at /bundles/<version>.zip.
struct Offer {
    std::string version;
    std::string zip;
    std::string sha256;
    std::string signature;
    std::string url;
    std::string extra;

    // Relies on member order: zip is set before sha256, and sha256 before signature. An empty
    // zip_bytes means the default web app zip for the version. As the staging tests show,
    // file_name("2.0") gives 2_0.zip.
    explicit Offer(std::string v, std::string zip_bytes = "")
        : version(std::move(v)),
          zip(zip_bytes.empty() ? bundle_test::web_app_zip(version) : std::move(zip_bytes)),
          sha256(bundle::sha256_hex(zip)),
          signature(bundle_test::sign(bundle_test::keys(), version, sha256)),
          url(server().origin() + "/bundles/" + bundle::file_name(version)) {}
    std::string answer() const { return manifest(version, sha256, url, signature, extra); }
};

class Check : public testing::Test {
  protected:
    // HOME goes to a temp dir kept for the whole process, and unsetting the channel makes the
    // check ask for stable. server() runs after register_spec so that the update base is set
    // before the first check.
    static void SetUpTestSuite() {
        static TempDir* home = new TempDir; // lives for the process, like the preferences
        setenv("HOME", home->path().c_str(), 1);
        unsetenv("ORVANE_CHANNEL");
        bundle_test::register_spec();
        server();
    }

    // The built-in is served, so both versions are 1.0; the 3-second limit is tightened only by
    // the timeout test.
    void SetUp() override {
        bundles.embedded = "1.0";
        bundles.active = "1.0";
        options.trust = bundle_test::trust();
        options.web_dir = web.path() / "web";
        options.REQUEST_LIMIT = std::chrono::milliseconds(3000);
    }

    // Answers the check with `answer` and serves `offer`'s zip, when given.
    void offer(const std::string& answer, const Offer* zip_offer = nullptr) {
        // With no offer the zip stays empty, and bundle paths then answer 404.
        std::string zip = zip_offer ? zip_offer->zip : std::string();
        server().serve([answer, zip](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/v1/chat/web")
                response.set_content(answer, "application/json");
            else if (request.path.starts_with("/bundles/") && !zip.empty())
                response.set_content(zip, "application/zip");
            else
                response.status = 404;
        });
    }

    // Blocks until the asynchronous check completes.
    bundle::Outcome run() { return fw::block_on(bundle::check(bundles, options)); }

    std::size_t zip_requests() {
        std::size_t count = 0;
        for (const auto& path : server().requests())
            count += path.starts_with("/bundles/") ? 1 : 0;
        return count;
    }

    std::optional<std::string> staged() { return bundle::bundle_info(bundles).staged; }

    std::filesystem::path web_dir() const { return options.web_dir; }

    // Neither a current record nor a staged version, which is what every refused check must leave.
    void expect_nothing_written() {
        EXPECT_FALSE(std::filesystem::exists(web_dir() / "current.json"));
        EXPECT_EQ(staged(), std::nullopt);
    }

    TempDir web;
    bundle::Bundles bundles;
    bundle::CheckOptions options;
};

TEST_F(Check, AsksWithTheServedVersionAndTheShellsUserAgent) {
    // A 204 answer ends the check early, so the request is all the test looks at.
    server().serve(
        [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    // A version containing a slash is sent as the current query value exactly as given.
    bundles.active = "1.2/3";
    EXPECT_EQ(run().kind, Kind::Nothing);
    const auto query = server().last_query();
    EXPECT_EQ(query.find("current")->second, "1.2/3");
    EXPECT_EQ(query.find("shell")->second, "1");
    EXPECT_EQ(query.find("channel")->second, "stable");
    EXPECT_EQ(query.find("id")->second.size(), 36u);
    EXPECT_EQ(query.find("app_version")->second, "0.2.1");
    EXPECT_EQ(server().last_agent(), "OrvaneChatDesktop/0.2.1");
}

TEST_F(Check, NoContentReportsNothing) {
    server().serve(
        [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Nothing);
    testing::internal::CaptureStderr();
    bundle::report(fw::AppHandle{}, outcome);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expect_nothing_written();
}

TEST_F(Check, ErrorStatusesAndUndecodableBodiesFail) {
    // An error status fails even when its body would otherwise mean "built-in".
    for (int status : {400, 404, 500, 599}) {
        server().serve([status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(R"({"builtin":true})", "application/json");
        });
        const auto outcome = run();
        EXPECT_EQ(outcome.kind, Kind::Failed) << status;
        EXPECT_FALSE(outcome.text.empty());
    }
    // Each body must fail before any download: malformed or duplicated keys, very deep nesting,
    // min_shell out of range or fractional, a repeated version, arrays of the wrong length, and
    // text after the value.
    const std::string hostile[] = {"not json",
                                   "",
                                   "[]",
                                   "{}",
                                   R"({"builtin":"yes"})",
                                   R"({"builtin":true,"builtin":true})",
                                   std::string(200000, '[') + std::string(200000, ']'),
                                   R"({"version":"2.0"})",
                                   manifest("2.0", "x", "u", "s", R"(,"min_shell":-1)"),
                                   manifest("2.0", "x", "u", "s", R"(,"min_shell":4294967296)"),
                                   manifest("2.0", "x", "u", "s", R"(,"min_shell":1.5)"),
                                   manifest("2.0", "x", "u", "s", R"(,"min_shell":1e400)"),
                                   manifest("2.0", "x", "u", "s", R"(,"version":"3.0")"),
                                   R"(["2.0","x","u"])",
                                   R"(["2.0","x","u","s",0,1])",
                                   R"({"builtin":true} x)",
                                   "\"\xff\xfe\""};
    for (const auto& body : hostile) {
        offer(body);
        const auto outcome = run();
        EXPECT_EQ(outcome.kind, Kind::Failed) << body.substr(0, 60);
        EXPECT_FALSE(outcome.text.empty());
    }
    expect_nothing_written();
    EXPECT_EQ(zip_requests(), 0u);
}

TEST_F(Check, AHugeAnswerIsRefusedUnread) {
    // An answer padded to 2 MiB of text must fail, and no zip is fetched.
    offer(R"({"builtin":true,"pad":")" + std::string(2 * 1024 * 1024, 'x') + "\"}");
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_FALSE(outcome.text.empty());
    expect_nothing_written();
    EXPECT_EQ(zip_requests(), 0u);
}

TEST_F(Check, BuiltinTrueWhileTheBuiltInIsServedIsNothing) {
    **bundles.staged.lock() = "1.5"; // staged earlier in this run: it stays
    write_text(web_dir() / "current.json", "{}");
    offer(R"({"builtin":true})");
    EXPECT_EQ(run().kind, Kind::Nothing);
    EXPECT_TRUE(std::filesystem::exists(web_dir() / "current.json"));
    EXPECT_EQ(staged(), "1.5");
}

TEST_F(Check, BuiltinTrueWhileABundleIsServedReturnsToTheBuiltIn) {
    bundles.active = "2.0";
    write_text(web_dir() / "current.json", "{}");
    write_text(web_dir() / "2_0.zip", "zip");
    offer(R"({"builtin":true,"other":1})");
    // Run twice to show the answer gives the same result again once the record is already gone.
    for (int round = 0; round < 2; ++round) {
        const auto outcome = run();
        ASSERT_EQ(outcome.kind, Kind::Ready);
        EXPECT_EQ(outcome.text, "built-in");
        testing::internal::CaptureStderr();
        bundle::report(fw::AppHandle{}, outcome);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Orvane Chat: web bundle built-in is ready for the next launch\n");
    }
    EXPECT_FALSE(std::filesystem::exists(web_dir() / "current.json"));
    // The zip of the version being served is kept even though the record is removed.
    EXPECT_TRUE(std::filesystem::exists(web_dir() / "2_0.zip"));
    EXPECT_EQ(staged(), "built-in");
}

TEST_F(Check, BuiltinFalseWinsOverAManifestInTheSameObject) {
    const Offer newer("2.0");
    // An explicit builtin false beside a full manifest means nothing to do, and no download
    // happens.
    offer(manifest(newer.version, newer.sha256, newer.url, newer.signature, R"(,"builtin":false)"),
          &newer);
    EXPECT_EQ(run().kind, Kind::Nothing);
    EXPECT_EQ(zip_requests(), 0u);
}

TEST_F(Check, StagesANewerBundle) {
    const Offer newer("2.0/1");
    write_text(web_dir() / "1_0.zip", "served");     // the served version's zip stays
    write_text(web_dir() / "0_9.zip", "old");        // an old zip goes
    write_text(web_dir() / ".1_5.zip.part", "part"); // temporary files stay
    write_text(web_dir() / "notes.txt", "x");        // other files stay
    std::filesystem::create_directories(web_dir() / "folder.zip" / "inner"); // folders stay
    write_text(web_dir() / "ODD.ZIP", "x"); // the suffix is case-sensitive
    offer(newer.answer(), &newer);

    const auto outcome = run();
    ASSERT_EQ(outcome.kind, Kind::Ready) << outcome.text;
    EXPECT_EQ(outcome.text, "2.0/1");
    // A version containing a dot and a slash maps to 2_0_1.zip.
    EXPECT_EQ(read_text(web_dir() / "2_0_1.zip"), newer.zip);
    EXPECT_EQ(read_text(web_dir() / "current.json"),
              R"({"version":"2.0/1","sha256":")" + newer.sha256 + R"(","signature":")" +
                  newer.signature + R"(","file":"2_0_1.zip"})");
    EXPECT_EQ(staged(), "2.0/1");
    EXPECT_TRUE(std::filesystem::exists(web_dir() / "1_0.zip"));
    EXPECT_FALSE(std::filesystem::exists(web_dir() / "0_9.zip"));
    EXPECT_TRUE(std::filesystem::exists(web_dir() / ".1_5.zip.part"));
    EXPECT_TRUE(std::filesystem::exists(web_dir() / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(web_dir() / "folder.zip" / "inner"));
    EXPECT_TRUE(std::filesystem::exists(web_dir() / "ODD.ZIP"));

    testing::internal::CaptureStderr();
    bundle::report(fw::AppHandle{}, outcome);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Orvane Chat: web bundle 2.0/1 is ready for the next launch\n");

    // The next launch would load it.
    auto loaded = bundle::load_disk(web_dir(), "1.0", bundle_test::trust());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->first, "2.0/1");
}

TEST_F(Check, AlreadyStagedVersionIsReportedAgainWithoutADownload) {
    const Offer newer("2.0");
    **bundles.staged.lock() = "2.0";
    offer(newer.answer(), &newer);
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Ready);
    EXPECT_EQ(outcome.text, "2.0");
    EXPECT_EQ(zip_requests(), 0u);
    EXPECT_FALSE(std::filesystem::exists(web_dir() / "2_0.zip"));
}

TEST_F(Check, ServedVersionAndHigherShellLevelsEndInNothing) {
    bundles.active = "2.0";
    Offer same("2.0");
    // The served version is offered again, and the min_shell of 9 is also too high.
    same.extra = R"(,"min_shell":9)";
    **bundles.staged.lock() = "built-in";
    offer(same.answer(), &same);
    EXPECT_EQ(run().kind, Kind::Nothing);

    bundles.active = "1.0";
    Offer needs_more("0.5"); // not newer either: min_shell decides first
    needs_more.extra = R"(,"min_shell":2)";
    offer(needs_more.answer(), &needs_more);
    EXPECT_EQ(run().kind, Kind::Nothing);
    EXPECT_EQ(zip_requests(), 0u);

    // min_shell 1 is accepted where 2 was not, which places this shell's level at 1.
    Offer level_one("3.0");
    level_one.extra = R"(,"min_shell":1)";
    offer(level_one.answer(), &level_one);
    EXPECT_EQ(run().text, "3.0");
}

TEST_F(Check, ArrayFormManifestIsAccepted) {
    const Offer newer("2.0");
    // The array form carries version, sha256, url and signature in that order.
    offer("[\"2.0\",\"" + newer.sha256 + "\",\"" + newer.url + "\",\"" + newer.signature + "\"]",
          &newer);
    EXPECT_EQ(run().text, "2.0");
}

TEST_F(Check, NotNewerThanTheBuiltInReturnsToIt) {
    bundles.active = "2.0";
    write_text(web_dir() / "current.json", "{}");
    const Offer older("0.9");
    offer(older.answer(), &older);
    // Offered older than the built-in while a bundle is served, the check goes back to the
    // built-in without downloading.
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Ready);
    EXPECT_EQ(outcome.text, "built-in");
    EXPECT_FALSE(std::filesystem::exists(web_dir() / "current.json"));
    EXPECT_EQ(zip_requests(), 0u);

    bundles.active = "1.0"; // while the built-in is served the same answer is nothing
    EXPECT_EQ(run().kind, Kind::Nothing);
}

// A refusal case: when downloads is false, the check must refuse before fetching the zip.
struct Refusal {
    const char* what;
    std::function<void(Offer&)> change;
    std::string message; // "{v}" stands for the version; empty: any message
    bool downloads = true;
};

TEST_F(Check, RefusesBadBundlesAndStagesNothing) {
    const std::vector<Refusal> cases = {
        {"another key",
         [](Offer& o) {
             o.signature = bundle_test::sign(bundle_test::other_keys(), o.version, o.sha256);
         },
         "the manifest for {v} isn't signed by Orvane's key", false},
        {"signature not base64", [](Offer& o) { o.signature = "!!"; },
         "the manifest for {v} isn't signed by Orvane's key", false},
        {"served bytes differ", [](Offer& o) { o.zip += "tail"; },
         "bundle {v} doesn't match its manifest"},
        {"upper-case digest",
         [](Offer& o) {
             // The signature is remade over the upper-case digest, so only the digest comparison
             // can reject it; that comparison does not ignore case.
             for (char& c : o.sha256)
                 c = static_cast<char>(std::toupper(c));
             o.signature = bundle_test::sign(bundle_test::keys(), o.version, o.sha256);
         },
         "bundle {v} doesn't match its manifest"},
        {"not a zip",
         [](Offer& o) {
             o.zip = "signed, but not a zip";
             o.sha256 = bundle::sha256_hex(o.zip);
             o.signature = bundle_test::sign(bundle_test::keys(), o.version, o.sha256);
         },
         "bundle isn't a zip"},
        {"truncated zip",
         [](Offer& o) {
             o.zip = o.zip.substr(0, o.zip.size() - 30);
             o.sha256 = bundle::sha256_hex(o.zip);
             o.signature = bundle_test::sign(bundle_test::keys(), o.version, o.sha256);
         },
         "bundle isn't a zip"},
        {"no index.html",
         [](Offer& o) {
             o.zip = bundle_test::make_zip({{"desktop-bundle.json", R"({"version":"2.0"})"}});
             o.sha256 = bundle::sha256_hex(o.zip);
             o.signature = bundle_test::sign(bundle_test::keys(), o.version, o.sha256);
         },
         "bundle {v} isn't a whole web app"},
        {"zip names another version",
         [](Offer& o) {
             o.zip = bundle_test::web_app_zip("2.1");
             o.sha256 = bundle::sha256_hex(o.zip);
             o.signature = bundle_test::sign(bundle_test::keys(), o.version, o.sha256);
         },
         "bundle {v} isn't a whole web app"},
        {"zip with a traversal entry and no version file",
         [](Offer& o) {
             o.zip = bundle_test::make_zip({{"../../evil.html", "x"}, {"index.html", "x"}});
             o.sha256 = bundle::sha256_hex(o.zip);
             o.signature = bundle_test::sign(bundle_test::keys(), o.version, o.sha256);
         },
         ""},
        {"another host",
         [](Offer& o) {
             // Same port and path but the host written as localhost, which is refused without a
             // download.
             o.url = "http://localhost:" + std::to_string(server().port()) + "/bundles/2_0.zip";
         },
         "bundle URL http://localhost:{port}/bundles/2_0.zip isn't on 127.0.0.1", false},
        {"another scheme",
         [](Offer& o) {
             o.url = "https://127.0.0.1:" + std::to_string(server().port()) + "/b.zip";
         },
         "bundle URL https://127.0.0.1:{port}/b.zip isn't on 127.0.0.1", false},
        {"a URL that does not parse", [](Offer& o) { o.url = "http://[::1/b.zip"; }, "", false},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so files from one case cannot affect the next.
        TempDir folder;
        options.web_dir = folder.path() / "web";
        Offer bad("2.0");
        c.change(bad);
        offer(bad.answer(), &bad);
        const auto outcome = run();
        EXPECT_EQ(outcome.kind, Kind::Failed) << c.what;
        std::string expected = c.message;
        // Only the first placeholder is replaced; every message contains each placeholder at most
        // once.
        if (auto at = expected.find("{v}"); at != std::string::npos)
            expected.replace(at, 3, "2.0");
        if (auto at = expected.find("{port}"); at != std::string::npos)
            expected.replace(at, 6, std::to_string(server().port()));
        if (!expected.empty())
            EXPECT_EQ(outcome.text, expected) << c.what;
        else
            EXPECT_FALSE(outcome.text.empty()) << c.what;
        EXPECT_EQ(zip_requests(), c.downloads ? 1u : 0u) << c.what;
        EXPECT_FALSE(std::filesystem::exists(options.web_dir / "current.json")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(options.web_dir / "2_0.zip")) << c.what;
        EXPECT_EQ(staged(), std::nullopt) << c.what;

        testing::internal::CaptureStderr();
        bundle::report(fw::AppHandle{}, outcome);
        // The report prefixes every failure text on standard error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Orvane Chat: web bundle check: " + outcome.text + "\n")
            << c.what;
    }
}

TEST_F(Check, MissingVersionFileGivesTheJsonReadersMessage) {
    // A zip with index.html but no version file fails with the JSON reader's own message, not the
    // whole-web-app message.
    Offer bad("2.0", bundle_test::make_zip({{"index.html", "x"}}));
    offer(bad.answer(), &bad);
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_NE(outcome.text, "bundle 2.0 isn't a whole web app");
    EXPECT_FALSE(outcome.text.empty());
}

TEST_F(Check, RelativeUrlResolvesAgainstTheCheckUrl) {
    Offer newer("2.0");
    // Resolved against the check URL, the relative name replaces its last segment, so the zip is
    // fetched from /v1/chat/2_0.zip.
    newer.url = "2_0.zip"; // replaces "web" in /v1/chat/web
    std::string zip = newer.zip;
    server().serve([answer = newer.answer(), zip](const httplib::Request& request,
                                                  httplib::Response& response) {
        if (request.path == "/v1/chat/web")
            response.set_content(answer, "application/json");
        else if (request.path == "/v1/chat/2_0.zip")
            response.set_content(zip, "application/zip");
        else
            response.status = 404;
    });
    EXPECT_EQ(run().text, "2.0");
}

TEST_F(Check, SameHostOnAnotherPortIsAccepted) {
    httplib::Server other;
    const Offer newer("2.0");
    other.Get(".*", [zip = newer.zip](const httplib::Request&, httplib::Response& response) {
        response.set_content(zip, "application/zip");
    });
    const int port = other.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { other.listen_after_bind(); });
    for (int i = 0; i < 500 && !other.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Offer moved = newer;
    // An upper-case scheme, another port and a query are all accepted as long as the host is
    // 127.0.0.1.
    moved.url = "HTTP://127.0.0.1:" + std::to_string(port) + "/any/path.zip?q=1";
    offer(moved.answer());
    const auto outcome = run();
    // Stopped only after the check, so the download can reach it.
    other.stop();
    thread.join();
    EXPECT_EQ(outcome.text, "2.0");
}

TEST_F(Check, BundleSizeLimit) {
    const Offer newer("2.0");
    offer(newer.answer(), &newer);
    // The limit is inclusive: a zip of exactly max_bundle_bytes is staged.
    options.max_bundle_bytes = newer.zip.size(); // exactly the limit passes
    EXPECT_EQ(run().text, "2.0");

    TempDir folder;
    // A fresh folder, so the 2_0.zip from the first run cannot be taken for the second run's
    // output.
    options.web_dir = folder.path() / "web";
    **bundles.staged.lock() = "1.5";
    options.max_bundle_bytes = newer.zip.size() - 1; // one byte more fails
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.text, "bundle too large");
    EXPECT_FALSE(std::filesystem::exists(options.web_dir / "2_0.zip"));
    EXPECT_EQ(staged(), "1.5");
}

TEST_F(Check, AnnouncedHugeBodyIsRefusedBeforeItIsRead) {
    const Offer newer("2.0");
    std::atomic<std::size_t> asked{0};
    server().serve([answer = newer.answer(), &asked](const httplib::Request& request,
                                                     httplib::Response& response) {
        if (request.path == "/v1/chat/web") {
            response.set_content(answer, "application/json");
            return;
        }
        // The announced length is past the default limit, and the provider refuses to go beyond
        // about 1 MiB. Finishing well under 3 seconds shows the length was refused from the head
        // alone.
        response.set_content_provider(
            209'715'201, "application/zip",
            [&asked](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                asked += 1;
                if (offset > 1024 * 1024)
                    return false; // never serve the whole body
                const std::string chunk(std::min<std::size_t>(length, 64 * 1024), 'z');
                return sink.write(chunk.data(), chunk.size());
            });
    });
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.text, "bundle too large");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(Check, ABodyThatDisagreesWithItsAnnouncedLengthStagesNothing) {
    const Offer newer("2.0");
    // The zip announced 100 bytes longer than sent (the connection then closes), and announced
    // 100 bytes shorter than sent (what follows the announced length is not part of the body).
    for (const long difference : {100L, -100L}) {
        // The announced length is 100 bytes more than the zip in the first round and 100 bytes
        // less in the second.
        const std::size_t announced = newer.zip.size() + static_cast<std::size_t>(difference);
        server().serve([answer = newer.answer(), zip = newer.zip,
                        announced](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/v1/chat/web") {
                response.set_content(answer, "application/json");
                return;
            }
            response.set_content_provider(
                announced, "application/zip",
                [zip](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The whole zip is written in one call; later calls end the body.
                    if (offset > 0)
                        return false;
                    return sink.write(zip.data(), zip.size());
                });
        });
        const auto outcome = run();
        EXPECT_EQ(outcome.kind, Kind::Failed) << difference;
        EXPECT_FALSE(outcome.text.empty()) << difference;
        expect_nothing_written();
        EXPECT_FALSE(std::filesystem::exists(web_dir() / "2_0.zip")) << difference;
    }
}

// A download whose answer breaks off inside its head fails with the HTTP client's message for
// a dropped connection; nothing is staged.
TEST_F(Check, ADownloadCutOffInsideItsHeadFailsAsADroppedConnection) {
    // Sends a head cut off in the middle of a header name, then closes.
    signin_test::RawServer cut(
        [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Le"); });
    ASSERT_TRUE(cut.start());
    Offer newer("2.0");
    newer.url = cut.base() + "/bundles/" + bundle::file_name(newer.version);
    offer(newer.answer());
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.text, "request to " + newer.url +
                                " failed: the connection dropped before the answer's head ended");
    // One connection: the failed download is not retried.
    EXPECT_EQ(cut.connections(), 1);
    expect_nothing_written();
}

TEST_F(Check, HangingServersRunOutOfTime) {
    // Below the handler's 3-second stall, so the check must give up on its own.
    options.REQUEST_LIMIT = std::chrono::milliseconds(500);
    server().serve([](const httplib::Request&, httplib::Response& response) {
        server().stall(std::chrono::seconds(3));
        response.status = 204;
    });
    auto started = std::chrono::steady_clock::now();
    auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_FALSE(outcome.text.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));

    // A download that trickles past the limit.
    const Offer newer("2.0");
    server().serve([answer = newer.answer()](const httplib::Request& request,
                                             httplib::Response& response) {
        if (request.path == "/v1/chat/web") {
            response.set_content(answer, "application/json");
            return;
        }
        response.set_chunked_content_provider("application/zip",
                                              [](std::size_t, httplib::DataSink& sink) {
                                                  // A byte arrives every 100 ms, yet the download
                                                  // still fails inside 2.5 seconds, so arriving bytes
                                                  // do not keep it alive past the limit.
                                                  server().stall(std::chrono::milliseconds(100));
                                                  return sink.write("z", 1);
                                              });
    });
    started = std::chrono::steady_clock::now();
    outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    expect_nothing_written();
}

TEST_F(Check, AFailedWriteIsReportedAndStagesNothing) {
    const Offer newer("2.0");
    offer(newer.answer(), &newer);
    // A file in place of the parent folder makes creating the web folder fail.
    write_text(web.path() / "blocked", "a file where the folder should be");
    options.web_dir = web.path() / "blocked" / "web";
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_FALSE(outcome.text.empty());
    EXPECT_EQ(staged(), std::nullopt);
}

TEST_F(Check, FailedCurrentWriteKeepsTheFormerRecordAndTheServedZip) {
    const Offer newer("2.0");
    offer(newer.answer(), &newer);
    write_text(web_dir() / "1_0.zip", "served");
    // A directory named current.json makes writing the record fail after the zip is already saved.
    std::filesystem::create_directories(web_dir() / "current.json" / "blocker");
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_TRUE(std::filesystem::exists(web_dir() / "2_0.zip"));
    EXPECT_TRUE(std::filesystem::exists(web_dir() / "1_0.zip"));
    EXPECT_EQ(staged(), std::nullopt);
}

} // namespace
