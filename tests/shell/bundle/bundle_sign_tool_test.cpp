// The sign-bundle tool end to end: a key pair it makes signs a zip that the shell's check accepts.
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/bundle.hpp>

#include <framework/base/json.hpp>

#include <bundle/bundle_fixtures.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace bundle = orvane_shell::bundle;

namespace {

// Runs a shell command, returns all of its standard output and stores pclose's status; if popen
// fails, output is empty and status is -1.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    // fread returns 0 at the end of output, which ends the loop.
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, got);
    status = pclose(pipe);
    return out;
}

TEST(SignTool, SignsABundleTheCheckAccepts) {
    int status = 0;
    const std::string pair = run(std::string(SIGN_BUNDLE) + " keygen", status);
    ASSERT_EQ(status, 0) << pair;
    std::istringstream lines(pair);
    std::string word, secret, public_key;
    // keygen output is read as four words, a label, the secret, a second label and the public key;
    // both labels are discarded.
    lines >> word >> secret >> word >> public_key;
    ASSERT_EQ(public_key.size(), 44u);

    bundle_test::TempDir dir;
    bundle_test::write_text(dir.path() / "key", secret + "\n");
    const std::string zip = bundle_test::web_app_zip("2.0");
    bundle_test::write_text(dir.path() / "b.zip", zip);
    const std::string label = orvane_shell::build::bundle_signature_label;
    // The label is single-quoted so the shell passes it as one argument.
    const std::string answer =
        run(std::string(SIGN_BUNDLE) + " sign " + (dir.path() / "key").string() + " '" + label +
                "' chat 2.0 " + (dir.path() / "b.zip").string(),
            status);
    ASSERT_EQ(status, 0) << answer;
    const auto manifest = fw::json::parse(answer).value();
    EXPECT_EQ(manifest["version"], "2.0");
    EXPECT_EQ(manifest["sha256"], bundle::sha256_hex(zip));
    // The signature must verify under the generated key and fail under the suite's own test key,
    // showing the tool signed with the key file it was given.
    EXPECT_TRUE(bundle::verify(public_key, label, "chat", "2.0", bundle::sha256_hex(zip),
                               manifest["signature"].get<std::string>()));
    EXPECT_FALSE(bundle::verify(bundle_test::keys().public_key, label, "chat", "2.0",
                                bundle::sha256_hex(zip), manifest["signature"].get<std::string>()));
}

TEST(SignTool, RefusesMissingKeysAndBadUsage) {
    int status = 0;
    // Stderr is discarded; only a nonzero exit counts, both for a missing key file and for a run
    // with no subcommand.
    run(std::string(SIGN_BUNDLE) + " sign /nonexistent/key l chat 1 /nonexistent/zip 2>/dev/null",
        status);
    EXPECT_NE(status, 0);
    run(std::string(SIGN_BUNDLE) + " 2>/dev/null", status);
    EXPECT_NE(status, 0);
}

} // namespace
