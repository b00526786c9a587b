// Shared fixtures of the web-bundle tests: the registered spec, temporary folders, zips made
// with libzip, signed bundles and a key pair made for the test run.
#pragma once

#include <orvane_shell/bundle.hpp>

#include <gtest/gtest.h>
#include <test_files.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bundle_test {

// Registers the test spec (slug "chat", product "Orvane Chat") once per process.
void register_spec();

using test_files::TempDir;

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
};

// A zip archive holding the entries, in their order.
std::string make_zip(const std::vector<ZipEntry>& entries);

// A minimal whole web app of `version`: "index.html" and "desktop-bundle.json".
std::string web_app_zip(std::string_view version, std::string_view index = "<h1>bundle</h1>");

// One key pair for the whole test run.
struct Keys {
    std::string secret;
    std::string public_key;
};
const Keys& keys();
// Another key pair, not the trusted one.
const Keys& other_keys();

// The signature text of a bundle: the label with "chat", the version and the digest.
std::string sign(const Keys& keys, std::string_view version, std::string_view sha256);

// The trust that checks against keys().
orvane_shell::bundle::Trust trust();

using test_files::read_text;
using test_files::write_text;

// Runs `body` in a forked child process (the preferences are loaded once per process); the
// child's failures fail the test.
inline void in_child(const std::function<void()>& body) {
    EXPECT_EXIT(
        {
            body();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace bundle_test
