// The updater component against a local https update server: the manifest request, its
// answers, the package download, the signature check and the installation.
#include <framework/base/runtime.hpp>
#include <framework/updater/updater.hpp>

#include <gtest/gtest.h>
#include <updater/updater_fixtures.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace updater_test;
using namespace std::chrono_literals;
namespace up = fw::updater;

// The request path that the builder's endpoint template gives for linux, x86_64 and current
// version 0.2.1.
constexpr std::string_view MANIFEST_PATH = "/v1/chat/app/linux/x86_64/0.2.1";

class UpdaterCheckTest : public ::testing::Test {
  protected:
    // The server handlers run on the server's threads, so the fields they write are guarded by
    // `mutex`, and `hang` is atomic.
    void SetUp() override {
        ASSERT_TRUE(key.ok());
        ASSERT_TRUE(stranger.ok());
        lay_out(app, "0.2.1");
        old_tree = snapshot(app);
        package = install_tree("0.2.2").bytes();
        signature = key.sign_bytes(package);

        server.routes().Get(std::string(MANIFEST_PATH),
                            [this](const httplib::Request& request, httplib::Response& response) {
                                {
                                    std::lock_guard lock(mutex);
                                    seen_target = request.target;
                                    seen_agent = request.get_header_value("User-Agent");
                                }
                                // The pause outlasts the client timeout used in the hanging test,
                                // so only the client's timeout can end that request.
                                if (hang)
                                    server.pause(30s);
                                response.status = manifest_status;
                                // An empty body sends no content, which the 204 test needs.
                                if (!manifest_body.empty())
                                    response.set_content(manifest_body, "application/json");
                            });
        server.routes().Get("/pkg.zip",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                std::lock_guard lock(mutex);
                                package_agent = request.get_header_value("User-Agent");
                                response.status = package_status;
                                response.set_content(std::string(served.begin(), served.end()),
                                                     "application/octet-stream");
                            });
        ASSERT_TRUE(server.start());
        served = package;
        manifest_body = manifest("0.2.2", base64(signature));
    }

    // The manifest offers one package, for linux-x86_64, at this server's /pkg.zip. The arguments
    // go in unescaped, so the tests can serve bad signatures such as "%%%".
    std::string manifest(const std::string& version, const std::string& encoded_signature) const {
        return R"({"version":")" + version +
               R"(","notes":"n","platforms":{"linux-x86_64":{"url":")" + server.base() +
               R"(/pkg.zip","signature":")" + encoded_signature + R"("}}})";
    }

    up::UpdaterBuilder builder() const {
        up::Settings settings{
            key.encoded_public(), {}, *fw::parse_semver("0.2.1"), std::string(IDENTIFIER)};
        up::UpdaterBuilder built(settings);
        built
            .endpoints({*fw::Url::parse(server.base() +
                                        "/v1/chat/app/{{target}}/{{arch}}/{{current_version}}"
                                        "?channel=beta&id={{target}}")})
            .header("User-Agent", "OrvaneChatDesktop/0.2.1")
            .timeout(5s)
            .install_dir(app);
        // A fresh builder each time, so a test can change one setting without affecting the
        // others.
        return built;
    }

    std::expected<std::optional<up::Update>, std::string> check() const {
        // Each check builds a new updater, so every check sends a new request and sees the
        // manifest fields as the test last set them.
        auto updater = builder().build();
        EXPECT_TRUE(updater) << updater.error();
        return fw::block_on(updater->check());
    }

    TempDir dir;
    SigningKey key{dir.path() / "key"};
    SigningKey stranger{dir.path() / "stranger"};
    fs::path app = dir.path() / "orvane-chat";
    std::map<std::string, std::string> old_tree;
    fw::Bytes package;
    std::string signature;
    HttpsServer server;

    // Guards what the handlers record and serve: the seen target, the user agents, the package
    // status and `served`.
    std::mutex mutex;
    int manifest_status = 200;
    std::string manifest_body;
    std::atomic<bool> hang{false};
    int package_status = 200;
    fw::Bytes served;
    std::string seen_target, seen_agent, package_agent;
};

TEST_F(UpdaterCheckTest, InstallsASignedPackage) {
    auto update = check();
    ASSERT_TRUE(update) << update.error();
    ASSERT_TRUE(update->has_value());
    EXPECT_EQ((*update)->version(), "0.2.2");
    EXPECT_EQ((*update)->raw_json().at("notes"), "n");
    auto installed = fw::block_on((*update)->download_and_install());
    ASSERT_TRUE(installed) << installed.error();
    fs::path expected = dir.path() / "expected";
    lay_out(expected, "0.2.2");
    EXPECT_EQ(snapshot(app), snapshot(expected));
    std::lock_guard lock(mutex);
    // The download carries the same User-Agent header that was set for the manifest request.
    EXPECT_EQ(package_agent, "OrvaneChatDesktop/0.2.1");
}

// A folder that is not this program's marked installation (here a build tree) is refused
// before the package is downloaded, and nothing in it changes.
TEST_F(UpdaterCheckTest, AFolderThatIsNotAnInstallationIsRefusedBeforeTheDownload) {
    const auto build = dir.path() / "build";
    // The folder has no installation marker, so it is not an installation even though it contains
    // a file named like the program.
    write_text(build / "orvane-chat", "#!/bin/sh\n");
    write_text(build / "CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=orvane_chat\n");
    const auto before = snapshot(build);
    auto updater = builder().install_dir(build).build();
    ASSERT_TRUE(updater) << updater.error();
    auto update = fw::block_on(updater->check());
    ASSERT_TRUE(update && update->has_value());
    auto installed = fw::block_on((*update)->download_and_install());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the folder " + build.string() +
                                     " is not an installation that this program can replace: it "
                                     "has no installation marker for com.orvane.chat");
    EXPECT_EQ(snapshot(build), before);
    std::lock_guard lock(mutex);
    // An empty user agent means /pkg.zip was never requested, so the refusal came before the
    // download.
    EXPECT_EQ(package_agent, ""); // the package was never asked for
}

TEST_F(UpdaterCheckTest, FillsThePlaceholdersAndSendsTheHeader) {
    ASSERT_TRUE(check());
    std::lock_guard lock(mutex);
    // The query string is kept, and `{{target}}` inside it is filled as well.
    EXPECT_EQ(seen_target, std::string(MANIFEST_PATH) + "?channel=beta&id=linux");
    EXPECT_EQ(seen_agent, "OrvaneChatDesktop/0.2.1");
}

TEST_F(UpdaterCheckTest, NoContentMeansNoUpdate) {
    manifest_status = 204;
    manifest_body.clear();
    auto update = check();
    ASSERT_TRUE(update) << update.error();
    EXPECT_FALSE(update->has_value());
}

TEST_F(UpdaterCheckTest, ErrorStatusesFail) {
    // 301 is treated as a failure here, so the check does not follow the redirect.
    for (int status : {404, 500, 301}) {
        manifest_status = status;
        auto update = check();
        ASSERT_FALSE(update) << status;
        EXPECT_EQ(update.error(), up::BAD_STATUS_MESSAGE) << status;
    }
}

TEST_F(UpdaterCheckTest, TheDefaultRuleOffersOnlyHigherVersions) {
    // Under semantic versioning, 0.2.2-beta.1 is still above 0.2.1, and build metadata does not
    // count in precedence, so 0.2.1+other equals 0.2.1 and is not offered.
    for (auto [version, offered] : {std::pair{"0.2.2", true}, std::pair{"0.2.1", false},
                                    std::pair{"0.2.0", false}, std::pair{"0.2.2-beta.1", true},
                                    std::pair{"0.2.1+other", false}, std::pair{"1.0.0", true}}) {
        manifest_body = manifest(version, base64(signature));
        auto update = check();
        ASSERT_TRUE(update) << update.error();
        EXPECT_EQ(update->has_value(), offered) << version;
    }
}

TEST_F(UpdaterCheckTest, TheCallersRuleDecides) {
    manifest_body = manifest("0.2.1+other", base64(signature));
    auto built = builder();
    // With this rule, only a change of build metadata counts, so 0.2.1+other is offered although
    // it is not higher.
    built.version_comparator([](const fw::SemVer& current, const fw::SemVer& release) {
        return current.build != release.build;
    });
    auto update = fw::block_on(built.build()->check());
    ASSERT_TRUE(update && update->has_value());
    EXPECT_EQ((*update)->version(), "0.2.1+other");
}

TEST_F(UpdaterCheckTest, HostileManifestsFailAndInstallNothing) {
    auto entry =
        R"({"url":")" + server.base() + R"(/pkg.zip","signature":")" + base64(signature) + "\"}";
    // A repeated "version" key is refused as invalid JSON. A non-string signature (7) counts as no
    // signature. The checks use `starts_with` because an error may carry more detail after this
    // text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "the release manifest is not valid JSON"},
        {R"({"version":"0.2.2"} trailing)", "the release manifest is not valid JSON"},
        {R"({"version":"0.2.2","version":"0.2.3","platforms":{}})",
         "the release manifest is not valid JSON"},
        {"[\"0.2.2\"]", "the release manifest is not an object"},
        {R"({"platforms":{}})", "the release manifest has no version"},
        {R"({"version":"latest","platforms":{}})",
         "the release manifest's version `latest` is not a semantic version"},
        {R"({"version":"0.2.2"})", "the release manifest has no platforms"},
        {R"({"version":"0.2.2","platforms":{"darwin-x86_64":)" + entry + "}}",
         "the release manifest offers no package for linux-x86_64"},
        {R"({"version":"0.2.2","platforms":{"linux-x86_64":{"signature":"x"}}})",
         "the release manifest's package for linux-x86_64 has no url"},
        {R"({"version":"0.2.2","platforms":{"linux-x86_64":{"url":"https://x/","signature":7}}})",
         "the release manifest's package for linux-x86_64 has no signature"},
    };
    for (const auto& [body, error] : cases) {
        manifest_body = body;
        auto update = check();
        ASSERT_FALSE(update) << body;
        EXPECT_TRUE(update.error().starts_with(error)) << body << ": " << update.error();
    }
    // No failed check changes the installed tree.
    EXPECT_EQ(snapshot(app), old_tree);
}

TEST_F(UpdaterCheckTest, BadPackagesNeverInstall) {
    auto truncated =
        fw::Bytes(package.begin(), package.begin() + static_cast<long>(package.size() / 2));
    auto tampered = package;
    tampered[tampered.size() / 2] ^= 1;
    struct Case {
        std::string name;
        fw::Bytes bytes;
        std::string signature;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"another key", package, base64(stranger.sign_bytes(package)),
         "the signature was made with key "},
        {"truncated download", truncated, base64(signature),
         "the signature does not match the file"},
        {"tampered download", tampered, base64(signature), "the signature does not match the file"},
        {"signature not base64", package, "%%%", "the signature is not valid base64"},
        {"signature not minisign", package, base64("hello"),
         "the signature is not a minisign signature file"},
    };
    for (const auto& c : cases) {
        // `served` changes what /pkg.zip returns while the manifest keeps the same URL.
        served = c.bytes;
        manifest_body = manifest("0.2.2", c.signature);
        auto update = check();
        ASSERT_TRUE(update && update->has_value()) << c.name;
        auto installed = fw::block_on((*update)->download_and_install());
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.error)) << c.name << ": " << installed.error();
        EXPECT_EQ(snapshot(app), old_tree) << c.name;
    }
}

TEST_F(UpdaterCheckTest, DownloadStatusFailureNamesTheStatus) {
    package_status = 404;
    auto update = check();
    ASSERT_TRUE(update && update->has_value());
    auto installed = fw::block_on((*update)->download_and_install());
    ASSERT_FALSE(installed);
    // The status's number and reason phrase both appear in the error, inside backticks.
    EXPECT_EQ(installed.error(), "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(snapshot(app), old_tree);
}

// A package download that goes silent is a dropped connection after the idle limit; one that
// keeps arriving in small pieces runs past that limit (there is no overall one) and installs.
TEST_F(UpdaterCheckTest, ASilentDownloadIsDroppedAndAMovingOneHasNoOverallLimit) {
    std::atomic<bool> stall = false;
    server.routes().Get(
        "/slow.zip", [this, &stall](const httplib::Request&, httplib::Response& response) {
            // Each call of the provider sleeps 60 ms and then writes about an eighth of the
            // package. For an 800-byte package that is 101 bytes a piece, about 480 ms for 8
            // pieces, well past the 200 ms idle limit in total.
            response.set_chunked_content_provider(
                "application/octet-stream",
                [this, &stall](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= served.size()) {
                        sink.done();
                        return true;
                    }
                    // In the silent case the first piece is sent, and then the connection goes
                    // quiet for longer than the idle limit.
                    if (stall && offset > 0) {
                        server.pause(30s);
                        return false;
                    }
                    std::this_thread::sleep_for(60ms);
                    std::size_t piece = std::min(served.size() - offset, served.size() / 8 + 1);
                    sink.write(reinterpret_cast<const char*>(served.data()) + offset, piece);
                    return true;
                });
        });
    std::string slow_manifest = manifest_body;
    // Only the path in the manifest changes; the signature still matches the same bytes.
    slow_manifest.replace(slow_manifest.find("/pkg.zip"), 8, "/slow.zip");
    manifest_body = slow_manifest;
    for (bool silent : {true, false}) {
        stall = silent;
        auto built = builder();
        // The idle limit counts time with no data. No gap between pieces is longer than 60 ms, so
        // only the stalled download reaches the limit.
        built.idle_limit(200ms);
        auto update = fw::block_on(built.build()->check());
        ASSERT_TRUE(update && update->has_value());
        auto installed = fw::block_on((*update)->download_and_install());
        if (silent) {
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), "reading the answer from " + server.base() +
                                             "/slow.zip failed: the connection dropped (nothing "
                                             "arrived for 200 milliseconds)");
            EXPECT_EQ(snapshot(app), old_tree);
        } else {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_NE(snapshot(app), old_tree);
        }
    }
    // Stops the server, which is still holding the stalled handler in its pause.
    server.stop();
}

TEST_F(UpdaterCheckTest, AHangingManifestRequestTimesOut) {
    hang = true;
    auto built = builder();
    // The 20 s bound in the next check is loose, but it is still below the handler's 30 s pause,
    // so only the client's 300 ms timeout can end the request in time.
    built.timeout(300ms);
    auto started = std::chrono::steady_clock::now();
    auto update = fw::block_on(built.build()->check());
    ASSERT_FALSE(update);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    server.stop();
}

TEST_F(UpdaterCheckTest, SettingUpRefusesWhatCannotWork) {
    up::Settings settings{
        key.encoded_public(), {}, *fw::parse_semver("0.2.1"), std::string(IDENTIFIER)};
    // An updater needs at least one endpoint.
    EXPECT_EQ(up::UpdaterBuilder(settings).build().error(),
              "Updater does not have any endpoints set.");
    // A plain-http endpoint is refused at build time.
    auto plain = up::UpdaterBuilder(settings)
                     .endpoints({*fw::Url::parse("http://127.0.0.1/v1/chat/app")})
                     .build();
    EXPECT_EQ(plain.error(), up::INSECURE_ENDPOINT_MESSAGE);
    settings.pubkey = "not a key";
    // The key is parsed at build time, and the key parser's own message follows the updater's
    // prefix.
    auto keyless = up::UpdaterBuilder(settings).endpoints({*fw::Url::parse(server.base())}).build();
    EXPECT_EQ(keyless.error(),
              "the updater's public key is not usable: the public key is not valid base64");
}

TEST(UpdaterSettings, ReadFromTheConfiguration) {
    fw::AppConfig config;
    fw::AppPackage package;
    package.version = *fw::parse_semver("0.2.1");
    // Without an "updater" entry in the config's plugins there are no settings.
    EXPECT_EQ(up::settings_from(config, package).error(), "the updater has no settings");
    config.plugins["updater"] = {{"endpoints", {"https://u/v1/chat/app/{{target}}"}}};
    EXPECT_EQ(up::settings_from(config, package).error(),
              "the updater settings have no public key");
    config.plugins["updater"]["pubkey"] = "KEY";
    auto settings = up::settings_from(config, package);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->pubkey, "KEY");
    EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://u/v1/chat/app/{{target}}"});
    EXPECT_EQ(settings->current_version.text(), "0.2.1");
    // The identifier comes from the config, not from the plugin entry, and stays empty until one
    // is set.
    EXPECT_EQ(settings->identifier, "");
    config.identifier = "com.orvane.chat";
    EXPECT_EQ(up::settings_from(config, package)->identifier, "com.orvane.chat");
    // `settings` is the result from before maxInstalledBytes was set, so it holds the default.
    EXPECT_EQ(settings->max_installed_bytes, up::DEFAULT_MAX_INSTALLED_BYTES);
    config.plugins["updater"]["maxInstalledBytes"] = 4096;
    EXPECT_EQ(up::settings_from(config, package)->max_installed_bytes, 4096u);
    // 2^40 is beyond any 32-bit type, so the limit is read at its full 64-bit width.
    config.plugins["updater"]["maxInstalledBytes"] = std::uint64_t{1} << 40;
    EXPECT_EQ(up::settings_from(config, package)->max_installed_bytes, std::uint64_t{1} << 40);
    // A negative number, a fraction and a number written as a string are each refused.
    for (const fw::Json& bad : {fw::Json(-1), fw::Json(1.5), fw::Json("4096")}) {
        config.plugins["updater"]["maxInstalledBytes"] = bad;
        auto refused = up::settings_from(config, package);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "the updater settings' maxInstalledBytes is not a whole number");
    }
}

} // namespace
