// Own-content resolution (four candidates, entry-page fallback, media types) and the embedded
// Brotli table.
#include <framework/core/assets.hpp>
#include <framework/core/embedded_assets.hpp>
#include <framework/testing/map_assets.hpp>

#include <gtest/gtest.h>

#include <map>

namespace fw {
// The fixture table read by the EmbeddedAssets and resolve_asset tests; the count check below
// expects eight entries in it.
EmbeddedTable fixture_table();
}

namespace {

// Copies the bytes into a string so expectations can be written as literals.
std::string text(const fw::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(EmbeddedAssets, FindsExactKeysAndDecompresses) {
    fw::EmbeddedAssets assets(fw::fixture_table());
    // Lookups take the exact key, with its case; get returns the content decompressed and adds a
    // missing leading "/".
    auto entry = assets.get("/index.html");
    ASSERT_TRUE(entry);
    EXPECT_EQ(text(*entry), "<!doctype html><title>entry</title>");
    // A path without its leading "/" gets one.
    auto version = assets.get("desktop-bundle.json");
    ASSERT_TRUE(version);
    EXPECT_EQ(text(*version), "{\"version\":\"20261114-132627-88c26b6b9cd7\"}\n");
    // A file of the export that links elsewhere is stored under its own place in the export.
    auto linked = assets.get("/linked/entry.html");
    ASSERT_TRUE(linked);
    EXPECT_EQ(text(*linked), "<!doctype html><title>entry</title>");
    EXPECT_FALSE(assets.get("/Index.html"));
    EXPECT_FALSE(assets.get("/missing"));
    EXPECT_TRUE(assets.csp_hashes("/index.html").empty());

    // iter visits every entry with its key and its bytes as stored; the sizes are only checked to
    // be non-zero.
    std::size_t count = 0, stored = 0;
    assets.iter([&](std::string_view key, std::span<const std::uint8_t> bytes) {
        EXPECT_TRUE(key.starts_with('/'));
        ++count;
        stored += bytes.size();
    });
    EXPECT_EQ(count, 8u);
    EXPECT_GT(stored, 0u);
}

TEST(EmbeddedAssets, AStreamThatDoesNotDecodeIsAbsent) {
    // The table is built by hand as open addressing: the key's hash masked to four slots, linear
    // probing past taken ones, and each slot holding the entry index plus one so that zero means
    // empty.
    static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
    static const unsigned char truncated[] = {0x1b}; // a stream cut short
    static const fw::EmbeddedEntry entries[] = {{"/a", garbage, sizeof garbage},
                                                {"/b", truncated, sizeof truncated}};
    static std::uint32_t slots[4] = {};
    for (std::uint32_t i = 0; i < 2; ++i) {
        auto slot = fw::embedded_hash(entries[i].key) & 3;
        while (slots[slot] != 0)
            slot = (slot + 1) & 3;
        slots[slot] = i + 1;
    }
    fw::EmbeddedAssets assets(fw::EmbeddedTable{entries, slots});
    // find still locates "/a", but get must decode the stream, so an entry whose stream does not
    // decode reads as absent.
    EXPECT_NE(assets.find("/a"), nullptr);
    EXPECT_FALSE(assets.get("/a"));
    EXPECT_FALSE(assets.get("/b"));
}

// The rows show an exact key, a directory's index.html ("/share", "/handoff/"), a ".html" suffix
// ("/404") and the /index.html entry page when none exists. One trailing "/" goes before
// percent-decoding, so "/share%2F" becomes "/share/" too late and falls back, while "%68andoff"
// decodes to "handoff".
TEST(ResolveAsset, FollowsTheFourCandidates) {
    fw::EmbeddedAssets assets(fw::fixture_table());
    struct Case {
        std::string path, key, mime;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/handoff/", "/handoff/index.html", "text/html"},
        {"/share", "/share/index.html", "text/html"},
        {"/404", "/404.html", "text/html"},
        {"/_next/static/chunks/app-1a2b.js", "/_next/static/chunks/app-1a2b.js", "text/javascript"},
        {"/settings/profile", "/index.html", "text/html"},
        {"/handoff//", "/index.html", "text/html"}, // only one trailing "/" goes
        {"/share%2F", "/index.html", "text/html"},  // decoded after the trailing-slash step
        {"/Index.html", "/index.html", "text/html"},
        {"/desktop-bundle.json", "/desktop-bundle.json", "application/json"},
        {"/%68andoff/", "/handoff/index.html", "text/html"},
        {"/%ff%fe", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto found = fw::resolve_asset(assets, c.path);
        ASSERT_TRUE(found) << c.path;
        EXPECT_EQ(found->key, c.key) << c.path;
        EXPECT_EQ(found->mime_type, c.mime) << c.path;
    }
}

// Only keys ending in ".html" go through lossy UTF-8 cleaning, so a cut sequence becomes one
// replacement and a surrogate three; ".js" and ".htm" files are served byte for byte.
TEST(ResolveAsset, PagesAreAlwaysCleanedToUtf8AndOtherFilesServedAsStored) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string key, stored, served;
    } cases[] = {
        {"valid page", "/a.html", "<p>caf\xC3\xA9 \xF0\x9F\x98\x80</p>",
         "<p>caf\xC3\xA9 \xF0\x9F\x98\x80</p>"},
        {"cut emoji, same length once cleaned", "/a.html", "<p>\xF0\x9F\x98</p>",
         "<p>" + replacement + "</p>"},
        {"cut three-byte sequence", "/a.html", "x\xE2\x82y", "x" + replacement + "y"},
        {"stray byte", "/a.html", "\xFF", replacement},
        {"encoded surrogate", "/a.html", "\xED\xA0\x80", replacement + replacement + replacement},
        {"script", "/a.js", "x\xF0\x9F\x98y", "x\xF0\x9F\x98y"},
        {"page by another name", "/a.htm", "\xFF", "\xFF"},
    };
    for (const auto& c : cases) {
        // Each row's MapAssets holds only that row's key and raw text, so the cleaning is tested
        // on its own.
        fw::testing::MapAssets assets(std::map<std::string, std::string>{{c.key, c.stored}});
        auto found = fw::resolve_asset(assets, c.key);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(text(found->bytes), c.served) << c.name;
    }
}

// With no assets even the entry-page fallback fails; the message gives the path without its outer
// slashes, "a/b" for "/a/b/", and "index.html" for the root.
TEST(ResolveAsset, FailsOnlyWhenNothingMatches) {
    fw::EmptyAssets empty;
    auto missing = fw::resolve_asset(empty, "/a/b/");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "asset not found: a/b");
    auto root = fw::resolve_asset(empty, "/");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), "asset not found: index.html");
}

// The type follows the extension after the last dot of the final path part, compared without case
// ("PNG"); no extension, including a dot only in a directory name, gives application/octet-stream.
TEST(MimeTypes, FollowTheFileKind) {
    struct Case {
        std::string key, mime;
    } cases[] = {
        {"/a.mjs", "text/javascript"},
        {"/a.css", "text/css"},
        {"/m.webmanifest", "application/manifest+json"},
        {"/a.txt", "text/plain"},
        {"/i.PNG", "image/png"},
        {"/i.svg", "image/svg+xml"},
        {"/f.ico", "image/vnd.microsoft.icon"},
        {"/f.woff2", "font/woff2"},
        {"/n.wasm", "application/wasm"},
        {"/noext", "application/octet-stream"},
        {"/dir.v1/file", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::mime_type_for(c.key), c.mime) << c.key;
}

} // namespace
