// The program ends while a keychain call hangs: after the bounded wait, the keychain threads
// still running finish on what they own, not on settings that the end of the program took away.
#include <orvane_shell/auth.hpp>

#include <gtest/gtest.h>
#include <shell/test_spec.hpp>

#include <cstdlib>
#include <latch>
#include <memory>

using orvane_shell::auth::Auth;

namespace {

// A keychain whose first write hangs until released; every call is counted.
class HangingKeychain final : public fw::Keychain {
  public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view,
                                                                std::string_view) override {
        return std::optional<std::string>();
    }
    std::expected<void, std::string> write(std::string_view, std::string_view,
                                           std::string_view) override {
        if (first_.exchange(false)) {
            entered.count_down();
            release.wait();
        }
        calls.count_down();
        return {};
    }
    std::expected<void, std::string> remove(std::string_view, std::string_view) override {
        calls.count_down();
        return {};
    }

    std::latch entered{1};
    std::latch release{1};
    std::latch calls{2};

  private:
    std::atomic<bool> first_{true};
};

HangingKeychain* keychain = nullptr;

constexpr orvane_shell::Spec spec = shell_test::spec_with("com.orvane.chat.keychain-at-exit-test");

// Runs after everything made after it was registered has gone: lets the hanging call go and
// waits until the thread queued behind it has made its own call.
void release_the_keychain() {
    keychain->release.count_down();
    keychain->calls.wait();
}

TEST(KeychainAtExit, ThreadsLeftAfterTheWaitFinishOnWhatTheyOwn) {
    EXPECT_EXIT(
        {
            // Registered before the keychain item's settings are first made, so it runs after
            // they are gone; a host this long keeps its text on the heap.
            std::atexit(release_the_keychain);
            ::setenv("ORVANE_API", "https://keychain-at-exit.signin.example/", 1);
            orvane_shell::config::set(spec);
            auto hanging = std::make_shared<HangingKeychain>();
            keychain = hanging.get();
            auto auth = Auth::create(hanging);
            auth->set("first"); // hangs in the keychain
            hanging->entered.wait();
            auth->set("second"); // queued behind it
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
