// The release tool's output (a zip made by the zip tool, minisign's signature, the manifest)
// checks and installs through the updater from a local https server; its tree's installation
// marker names the release's version, and a tree without one makes no release.
#include <framework/base/json.hpp>
#include <framework/base/runtime.hpp>
#include <framework/updater/updater.hpp>

#include <gtest/gtest.h>
#include <updater/updater_fixtures.hpp>

#include <functional>

namespace {

using namespace updater_test;
using namespace std::chrono_literals;

TEST(ReleaseTool, ItsReleaseInstallsThroughTheUpdater) {
    TempDir dir;
    SigningKey key(dir.path() / "key");
    ASSERT_TRUE(key.ok());
    auto app = dir.path() / "installed";
    auto next = dir.path() / "next";
    lay_out(app, "0.2.1");
    lay_out(next, "0.2.2");

    HttpsServer server;
    std::string manifest;
    std::string package;
    // Served path is the endpoint template filled for linux, x86_64 and current version 0.2.1.
    server.routes().Get("/v1/chat/app/linux/x86_64/0.2.1",
                        [&](const httplib::Request&, httplib::Response& response) {
                            // The handlers capture `manifest` and `package` by reference and read
                            // them when a request arrives, so the server can start before the
                            // release tool has made them.
                            response.set_content(manifest, "application/json");
                        });
    server.routes().Get("/pkg.zip", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(package, "application/zip");
    });
    ASSERT_TRUE(server.start());

    auto out = dir.path() / "release";
    // `run` returns the command's exit status; 0 means the tool wrote the zip, the signature and
    // the manifest into `out`.
    ASSERT_EQ(run("'" + std::string(MAKE_UPDATE_PACKAGE) + "' --tree '" + next.string() +
                  "' --version 0.2.2 --required --url " + server.base() +
                  "/pkg.zip --secret-key '" + key.secret_path().string() + "' --out '" +
                  out.string() + "' >/dev/null"),
              0);
    manifest = read_text(out / "manifest.json");
    package = read_text(out / "orvane-chat-0.2.2-linux-x86_64.zip");
    ASSERT_TRUE(fw::json::parse(manifest)) << manifest;

    // The fields are the encoded public key, the endpoint templates, the running version and the
    // installation identifier. The current version 0.2.1 fills the template's last placeholder and
    // is the version the release is compared against.
    fw::updater::UpdaterBuilder builder(
        {key.encoded_public(),
         {server.base() + "/v1/chat/app/{{target}}/{{arch}}/{{current_version}}"},
         *fw::parse_semver("0.2.1"),
         std::string(IDENTIFIER)});
    builder.install_dir(app).timeout(10s);
    auto update = fw::block_on(builder.build()->check());
    ASSERT_TRUE(update && update->has_value()) << (update ? "no update" : update.error());
    // `--required` reaches the manifest as `"required": true`.
    EXPECT_EQ((*update)->raw_json().at("required"), true);
    auto installed = fw::block_on((*update)->download_and_install());
    ASSERT_TRUE(installed) << installed.error();
    // After the install, the installed folder holds exactly the tree given to the tool, marker
    // included.
    EXPECT_EQ(snapshot(app), snapshot(next));
    auto marker = fw::updater::read_marker(app, IDENTIFIER);
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_EQ(marker->version.text(), "0.2.2");
}

// The release names its own version in the tree's marker, whatever the install step wrote.
TEST(ReleaseTool, TheMarkerNamesTheReleasesVersion) {
    TempDir dir;
    SigningKey key(dir.path() / "key");
    ASSERT_TRUE(key.ok());
    auto tree = dir.path() / "tree";
    // The tree starts with a marker for 0.2.1, and the tool must rewrite it in place.
    lay_out(tree, "0.2.1");
    auto out = dir.path() / "release";
    ASSERT_EQ(run("'" + std::string(MAKE_UPDATE_PACKAGE) + "' --tree '" + tree.string() +
                  "' --version 1.0.0-rc.1 --url https://u/pkg.zip --secret-key '" +
                  key.secret_path().string() + "' --out '" + out.string() + "' >/dev/null"),
              0);
    // The marker is read from the input tree itself, so the tool changed its `--tree` argument.
    auto marker = fw::updater::read_marker(tree, IDENTIFIER);
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_EQ(marker->identifier, IDENTIFIER);
    EXPECT_EQ(marker->version.text(), "1.0.0-rc.1");
    EXPECT_TRUE(fs::exists(out / "orvane-chat-1.0.0-rc.1-linux-x86_64.zip"));
}

// A tree that the install step did not lay out (no marker, or one that names another folder)
// makes no release: the updater would refuse it.
TEST(ReleaseTool, RefusesATreeWithoutItsMarker) {
    TempDir dir;
    SigningKey key(dir.path() / "key");
    ASSERT_TRUE(key.ok());
    // Each case makes a tree that the updater's marker check would refuse.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"no marker",
         [](const fs::path& tree) {
             lay_out(tree, "0.2.1");
             fs::remove_all(tree / "share" / std::string(IDENTIFIER));
         }},
        {"marker of another folder",
         [](const fs::path& tree) {
             lay_out(tree, "0.2.1");
             write_text(tree / fw::updater::marker_path(IDENTIFIER),
                        marker_text("com.example.other", "0.2.1"));
         }},
    };
    for (const auto& [name, make] : cases) {
        TempDir place;
        make(place.path() / "tree");
        const auto before = snapshot(place.path());
        // Exit status 1 is a refused tree. The snapshot check below shows that the tool also
        // leaves nothing behind, not even the `--out` folder.
        EXPECT_EQ(run("'" + std::string(MAKE_UPDATE_PACKAGE) + "' --tree '" +
                      (place.path() / "tree").string() +
                      "' --version 0.2.2 --url https://u/pkg.zip --secret-key '" +
                      key.secret_path().string() + "' --out '" + (place.path() / "out").string() +
                      "' 2>/dev/null"),
                  1)
            << name;
        EXPECT_EQ(snapshot(place.path()), before) << name;
    }
}

TEST(ReleaseTool, RefusesTextThatWouldBreakTheManifest) {
    TempDir dir;
    // The quote in the version would end the JSON string in the manifest. The tool exits with 2,
    // not the 1 of a refused tree, although the tree is empty and the secret key file "k" does not
    // exist.
    EXPECT_EQ(run("'" + std::string(MAKE_UPDATE_PACKAGE) + "' --tree '" + dir.path().string() +
                  "' --version '0.2.2\"' --url https://x/ --secret-key k --out '" +
                  dir.path().string() + "' 2>/dev/null"),
              2);
}

} // namespace
