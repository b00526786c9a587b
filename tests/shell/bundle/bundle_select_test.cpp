// The start-up choice of the served web client and the provider over it.
#include <orvane_shell/bundle.hpp>

#include <framework/testing/map_assets.hpp>

#include <bundle/bundle_fixtures.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>

namespace bundle = orvane_shell::bundle;
using bundle_test::TempDir;
using bundle_test::write_text;

namespace {

// A built-in provider over a fixed table; its pages' hashes are never those of a stored bundle.
std::unique_ptr<fw::AssetProvider> built_in(std::map<std::string, std::string> files) {
    // The second argument is the list the provider gives as its hashes; the WebAssets tests below
    // check what csp_hashes returns with and without a stored bundle.
    return std::make_unique<fw::testing::MapAssets>(std::move(files),
                                                    std::vector<std::string>{"sha256-x"});
}

std::string text_of(const std::optional<fw::Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// A stored bundle in a web folder, signed with the test key.
struct StoredBundle {
    // Version that is signed and written to current.json; a case that changes it must rebuild zip
    // too, since a zip naming another version is refused.
    std::string version = "2.0";
    std::string zip = bundle_test::web_app_zip("2.0", "<h1>stored</h1>");
    std::string file = "2_0.zip";
    // sha256 and signature stay empty so write() derives them from the final zip; a case that sets
    // one first keeps its value, which is how the digest and signature failures are built.
    std::string sha256;
    std::string signature;
    // Signs with other_keys(), so the signature is well formed but does not match the key that
    // trust() supplies.
    bool sign_with_other_key = false;

    void write(const std::filesystem::path& web) {
        // The digest is computed here, after a case's change has run, so it covers the final zip
        // unless the case pinned a digest earlier.
        if (sha256.empty())
            sha256 = bundle::sha256_hex(zip);
        if (signature.empty())
            signature = bundle_test::sign(sign_with_other_key ? bundle_test::other_keys()
                                                              : bundle_test::keys(),
                                          version, sha256);
        // Only a plain name gets a zip in the folder; for an empty name or one with a slash
        // nothing is written here, yet current.json still names it, so load_disk meets a record
        // whose file it must refuse.
        if (!file.empty() && file.find('/') == std::string::npos)
            write_text(web / file, zip);
        // current.json is written on every call, holding version, digest, signature and file name.
        write_text(web / "current.json",
                   bundle::Current{version, sha256, signature, file}.to_json());
    }
};

// Each test gets its own temporary web folder, and SetUp registers the test spec before any load.
class LoadDisk : public testing::Test {
  protected:
    void SetUp() override { bundle_test::register_spec(); }
    // Calls load_disk with the test trust and keeps only the served version; nullopt means the
    // built-in is served. The default built-in "1.0" is older than the stored "2.0".
    std::optional<std::string> load(const std::string& builtin = "1.0") {
        auto loaded = bundle::load_disk(web.path(), builtin, bundle_test::trust());
        if (!loaded)
            return std::nullopt;
        return loaded->first;
    }
    TempDir web;
};

TEST_F(LoadDisk, LoadsAValidNewerBundle) {
    StoredBundle stored;
    stored.write(web.path());
    // Stderr is captured around the load because a valid newer bundle must print nothing.
    testing::internal::CaptureStderr();
    auto loaded = bundle::load_disk(web.path(), "1.0", bundle_test::trust());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->first, "2.0");
    // The loaded bundle is read by the entry name inside the zip, with no leading slash.
    EXPECT_EQ(text_of(loaded->second.read("index.html")), "<h1>stored</h1>");
}

// An empty folder has no current.json, so the load returns nullopt and prints nothing.
TEST_F(LoadDisk, WithoutCurrentServesTheBuiltInSilently) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// One refusal case: a label, a change to the default stored bundle, and the built-in version it is
// compared with.
struct SilentRefusal {
    const char* what;
    std::function<void(StoredBundle&)> change;
    std::string builtin = "1.0";
};

TEST_F(LoadDisk, RefusesSilently) {
    const std::vector<SilentRefusal> cases = {
        {"not newer than the built-in", [](StoredBundle&) {}, "2.0"},
        {"older than the built-in", [](StoredBundle&) {}, "3.0"},
        {"same key after the second dash",
         [](StoredBundle& s) {
             // Stored "2024-01-a" and built-in "2024-01-b" differ only after the second dash;
             // load_disk must still refuse, without a message.
             s.version = "2024-01-a";
             s.zip = bundle_test::web_app_zip("2024-01-a");
         },
         "2024-01-b"},
        {"file with a slash", [](StoredBundle& s) { s.file = "sub/2_0.zip"; }},
        {"file with ..", [](StoredBundle& s) { s.file = "..2_0.zip"; }},
        {"empty file", [](StoredBundle& s) { s.file = ""; }},
        {"zip names another version",
         [](StoredBundle& s) { s.zip = bundle_test::web_app_zip("2.1"); }},
        {"zip without desktop-bundle.json",
         [](StoredBundle& s) {
             // This zip lacks desktop-bundle.json, so its version cannot be checked; it is refused
             // silently, unlike the digest and signature failures below.
             s.zip = bundle_test::make_zip({{"index.html", "x"}});
         }},
        {"not a zip", [](StoredBundle& s) { s.zip = "plain text, signed"; }},
    };
    // Each case uses a fresh folder and a fresh StoredBundle, so one case's files cannot feed the
    // next.
    for (const auto& c : cases) {
        TempDir folder;
        StoredBundle stored;
        c.change(stored);
        stored.write(folder.path());
        testing::internal::CaptureStderr();
        auto loaded = bundle::load_disk(folder.path(), c.builtin, bundle_test::trust());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_FALSE(loaded) << c.what;
        // A refusal leaves current.json in place rather than removing the record.
        EXPECT_TRUE(std::filesystem::exists(folder.path() / "current.json")) << c.what;
    }
}

// Only '/' counts as a separator: "2\\0.zip" has no slash, so write() stores it and load_disk
// accepts it as one file name.
TEST_F(LoadDisk, BackslashInFileIsAnOrdinaryName) {
    StoredBundle stored;
    stored.file = "2\\0.zip";
    stored.write(web.path());
    EXPECT_EQ(load(), "2.0");
}

TEST_F(LoadDisk, RefusesAParentPathOutsideTheFolder) {
    // A bundle that would verify, one folder up: ".." keeps it out.
    StoredBundle stored;
    write_text(web.path().parent_path() / "outside.zip", stored.zip);
    // The name contains a slash, so write() puts no zip in the folder itself; only current.json
    // points upward.
    stored.file = "../outside.zip";
    stored.write(web.path());
    EXPECT_EQ(load(), std::nullopt);
    // Removed here because it was written beside web's folder, not inside it.
    std::filesystem::remove(web.path().parent_path() / "outside.zip");
}

TEST_F(LoadDisk, DigestOrSignatureFailuresAreReported) {
    // Unlike the silent refusals, each case below must print exactly this one line and still
    // return nullopt.
    const std::string line =
        "Orvane Chat: the downloaded web bundle 2.0 failed its check; using the built-in one\n";
    const std::vector<std::pair<const char*, std::function<void(StoredBundle&)>>> cases = {
        {"upper-case digest",
         [](StoredBundle& s) {
             s.sha256 = bundle::sha256_hex(s.zip);
             // The signature is made afterwards over this upper-case digest, so only the
             // comparison with sha256_hex's lower-case output can fail, and it does: digests
             // compare case-sensitively.
             for (char& c : s.sha256)
                 c = static_cast<char>(std::toupper(c));
         }},
        {"another key", [](StoredBundle& s) { s.sign_with_other_key = true; }},
        {"zip changed after signing",
         [](StoredBundle& s) {
             s.sha256 = bundle::sha256_hex(s.zip);
             // The digest is pinned before the zip grows by one byte and the signature covers that
             // stale digest, so only the digest check fails.
             s.zip += "x";
         }},
        {"signature not base64", [](StoredBundle& s) { s.signature = "not base64!"; }},
    };
    for (const auto& [what, change] : cases) {
        TempDir folder;
        StoredBundle stored;
        change(stored);
        stored.write(folder.path());
        testing::internal::CaptureStderr();
        auto loaded = bundle::load_disk(folder.path(), "1.0", bundle_test::trust());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line) << what;
        EXPECT_FALSE(loaded) << what;
        EXPECT_TRUE(std::filesystem::exists(folder.path() / stored.file))
            << what; // nothing deleted
    }
}

// Newlines and spaces around the stored signature and around the trusted key must not stop the
// bundle from verifying.
TEST_F(LoadDisk, KeyAndSignatureWithSurroundingSpaceVerify) {
    StoredBundle stored;
    stored.sha256 = bundle::sha256_hex(stored.zip);
    stored.signature = "\n " + bundle_test::sign(bundle_test::keys(), "2.0", stored.sha256) + " \n";
    stored.write(web.path());
    auto trust = bundle_test::trust();
    trust.key = "  " + trust.key + "\n";
    EXPECT_TRUE(bundle::load_disk(web.path(), "1.0", trust));
}

// With no stored bundle each call reaches the built-in provider as given: only the exact key
// "/index.html" hits, and iter visits its one entry.
TEST(WebAssets, WithoutAStoredBundleAsksTheBuiltInProvider) {
    bundle::WebAssets assets(
        built_in(std::map<std::string, std::string>{{"/index.html", "builtin"}}), std::nullopt);
    EXPECT_EQ(text_of(assets.get("/index.html")), "builtin");
    EXPECT_EQ(text_of(assets.get("index.html")), "<none>"); // the key is passed unchanged
    int seen = 0;
    assets.iter([&](std::string_view key, std::span<const std::uint8_t>) {
        EXPECT_EQ(key, "/index.html");
        ++seen;
    });
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(WebAssets, WithAStoredBundleServesOnlyItsEntries) {
    const std::string bytes = bundle_test::make_zip({{"index.html", "stored"}, {"js/a.js", "a"}});
    bundle::WebAssets assets(built_in(std::map<std::string, std::string>{
                                 {"/index.html", "builtin"}, {"/only-builtin.css", "b"}}),
                             bundle::ZipBundle::open(fw::Bytes(bytes.begin(), bytes.end())));
    // Leading slashes are dropped before the zip is read, so "/index.html", "///index.html" and
    // "index.html" all reach the entry "index.html".
    EXPECT_EQ(text_of(assets.get("/index.html")), "stored");
    EXPECT_EQ(text_of(assets.get("///index.html")), "stored");
    EXPECT_EQ(text_of(assets.get("index.html")), "stored");
    EXPECT_EQ(text_of(assets.get("/js/a.js")), "a");
    // Files that only the built-in has are not served once a stored bundle is present.
    EXPECT_EQ(text_of(assets.get("/only-builtin.css")), "<none>");
    std::map<std::string, std::string> seen;
    // iter lists only the zip's entries, each with one leading slash added.
    assets.iter([&](std::string_view key, std::span<const std::uint8_t> data) {
        seen.emplace(key, std::string(data.begin(), data.end()));
    });
    EXPECT_EQ(seen,
              (std::map<std::string, std::string>{{"/index.html", "stored"}, {"/js/a.js", "a"}}));
    EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(Assets, BuiltInVersionFromDesktopBundleJson) {
    bundle_test::register_spec();
    TempDir home;
    // HOME points at an empty folder, so no stored bundle is found and the built-in's own file
    // decides the version.
    setenv("HOME", home.path().c_str(), 1);
    struct Case {
        std::map<std::string, std::string> files;
        const char* version;
    };
    // The version is a "version" string or the single string in an array; a missing file, bad
    // JSON, a number or a repeated key each gives "0".
    const std::vector<Case> cases = {
        {{{"/desktop-bundle.json", R"({"version":"1.4.0"})"}}, "1.4.0"},
        {{{"/desktop-bundle.json", R"(["1.5"])"}}, "1.5"},
        {{}, "0"},
        {{{"/desktop-bundle.json", "not json"}}, "0"},
        {{{"/desktop-bundle.json", R"({"version":5})"}}, "0"},
        {{{"/desktop-bundle.json", R"({"version":"1","version":"2"})"}}, "0"},
    };
    for (const auto& c : cases) {
        auto selection = bundle::assets(built_in(c.files));
        EXPECT_EQ(selection.bundles->embedded, c.version);
        EXPECT_EQ(selection.bundles->active, c.version);
        // Nothing has been staged, so bundle_info reports no staged bundle.
        EXPECT_EQ(bundle::bundle_info(*selection.bundles).staged, std::nullopt);
    }
}

TEST(Assets, ServesTheStoredBundleUnlessBuiltinWebIsSet) {
    bundle_test::register_spec();
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("ORVANE_BUILTIN_WEB");
    // dir() is built from HOME and the test identifier, so the bundle written below lands where
    // assets() looks.
    const auto web = bundle::dir();
    EXPECT_EQ(web, home.path() / "Library/Application Support/com.orvane.chat.test/web");
    StoredBundle stored;
    stored.write(web);
    const std::map<std::string, std::string> builtin{{"/desktop-bundle.json", R"({"version":"1"})"},
                                                     {"/index.html", "builtin"}};
    {
        auto selection = bundle::assets(built_in(builtin), bundle_test::trust());
        EXPECT_EQ(selection.bundles->embedded, "1");
        EXPECT_EQ(selection.bundles->active, "2.0");
        EXPECT_EQ(text_of(selection.assets->get("/index.html")), "<h1>stored</h1>");
    }
    // Set but empty is enough to force the built-in: the stored 2.0 is skipped and active stays
    // "1".
    setenv("ORVANE_BUILTIN_WEB", "", 1);
    auto selection = bundle::assets(built_in(builtin), bundle_test::trust());
    // Unset right after the call so the setting does not reach later tests.
    unsetenv("ORVANE_BUILTIN_WEB");
    EXPECT_EQ(selection.bundles->active, "1");
    EXPECT_EQ(text_of(selection.assets->get("/index.html")), "builtin");
}

} // namespace
