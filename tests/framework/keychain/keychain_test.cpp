// The Secret Service keychain on libsecret's file backend (SECRET_BACKEND=file with a keyring
// file in a temporary folder), and the in-memory fake.
#include <framework/core/keychain.hpp>
#include <framework/keychain/secret_service_keychain.hpp>
#include <framework/testing/memory_keychain.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// libsecret chooses its backend on first use, so the file backend is set up before any test.
std::filesystem::path keyring_file() {
    // The lambda runs once, on the first call, so the variables are set and the path is chosen a
    // single time per process; every later call returns that same path.
    static const std::filesystem::path path = [] {
        // The process id in the name keeps two test programs running at once from sharing one
        // keyring file.
        auto file = std::filesystem::temp_directory_path() /
                    ("signin-keychain-" + std::to_string(::getpid()) + ".keyring");
        ::setenv("SECRET_BACKEND", "file", 1);
        ::setenv("SECRET_FILE_TEST_PATH", file.c_str(), 1);
        ::setenv("SECRET_FILE_TEST_PASSWORD", "test-only-password", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        return file;
    }();
    return path;
}

class SecretServiceKeychainTest : public ::testing::Test {
  protected:
    // Removing the file before and after each test gives every test an empty keyring; a file that
    // is not there is simply not removed.
    void SetUp() override { std::filesystem::remove(keyring_file()); }
    void TearDown() override { std::filesystem::remove(keyring_file()); }
    fw::keychain::SecretServiceKeychain keychain;
};

TEST_F(SecretServiceKeychainTest, MissingItemReadsAsNone) {
    auto secret = keychain.read("com.example.app", "api.example.com");
    // A read yields two layers: the outer one says whether the read worked, the inner one whether
    // an item was found, so a missing item is a success holding nothing.
    ASSERT_TRUE(secret.has_value()) << secret.error();
    EXPECT_FALSE(secret->has_value());
}

TEST_F(SecretServiceKeychainTest, WriteReplaceReadAndRemoveByServiceAndAccount) {
    ASSERT_TRUE(keychain.write("com.example.app", "api.example.com", "first").has_value());
    // A second write to the same service and account replaces the secret, as the read of "second"
    // below shows.
    ASSERT_TRUE(keychain.write("com.example.app", "api.example.com", "second").has_value());
    ASSERT_TRUE(keychain.write("com.example.app", "other.example.com", "elsewhere").has_value());
    EXPECT_EQ(keychain.read("com.example.app", "api.example.com").value(), "second");
    EXPECT_EQ(keychain.read("com.example.app", "other.example.com").value(), "elsewhere");
    // Items are keyed by service and account together: the same account under another service
    // finds nothing.
    EXPECT_FALSE(keychain.read("com.example.other", "api.example.com").value().has_value());

    ASSERT_TRUE(keychain.remove("com.example.app", "api.example.com").has_value());
    EXPECT_FALSE(keychain.read("com.example.app", "api.example.com").value().has_value());
    EXPECT_EQ(keychain.read("com.example.app", "other.example.com").value(), "elsewhere");
    // Removing an item that is already gone still succeeds.
    EXPECT_TRUE(keychain.remove("com.example.app", "api.example.com").has_value());
}

TEST_F(SecretServiceKeychainTest, SecretKeepsEveryByte) {
    // An embedded NUL, a two-byte UTF-8 letter and 8191 filler bytes make 8196 bytes that must
    // come back unchanged, so the secret cannot be handled as a C string.
    const std::string secret = std::string("a\0b", 3) + "ü" + std::string(8191, 'x');
    ASSERT_TRUE(keychain.write("s", "a", secret).has_value());
    EXPECT_EQ(keychain.read("s", "a").value(), secret);
}

TEST(MemoryKeychain, KeepsItemsAndInjectsFailures) {
    fw::testing::MemoryKeychain keychain;
    ASSERT_TRUE(keychain.write("s", "a", "t").has_value());
    EXPECT_EQ(keychain.read("s", "a").value(), "t");
    // From here every call fails with this message: the read returns it as its error, and the
    // remove fails too.
    keychain.fail_with("locked");
    EXPECT_EQ(keychain.read("s", "a").error(), "locked");
    EXPECT_FALSE(keychain.remove("s", "a").has_value());
    // Clearing the failure shows the stored item survived the failed remove; secret() reads it
    // without being recorded as a call.
    keychain.fail_with(std::nullopt);
    EXPECT_EQ(keychain.secret("s", "a"), "t");
    // The failed read and remove are recorded like the successful calls.
    EXPECT_EQ(keychain.calls(), (std::vector<std::string>{"write", "read", "read", "remove"}));
}

} // namespace
