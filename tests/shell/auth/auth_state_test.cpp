// The sign-in state on an in-memory keychain: loading, waiting for the token, setting and
// clearing it, ordering of keychain writes, and cancelling.
#include "signin_spec.hpp"

#include <orvane_shell/auth.hpp>

#include <framework/testing/memory_keychain.hpp>

#include <eventually.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

using namespace std::chrono_literals;
using orvane_shell::auth::Auth;

namespace {

// The keychain entry the state reads and writes: the test identifier as service, and as account
// the host of the registered API address in lower case, without port or path.
const std::string SERVICE = "com.orvane.chat.signin-test";
const std::string ACCOUNT = "api.signin.test";

class Environment : public ::testing::Environment {
  public:
    // Registers the spec once, before any test runs; gtest takes ownership of the environment
    // object.
    void SetUp() override { signin_test::register_spec("https://API.Signin.Test:8443/base/"); }
};
const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new Environment);

// Collects one page answer from any thread.
class AnswerBox {
  public:
    // Can be called from any thread; it stores the answer and wakes anyone waiting in wait.
    fw::Responder responder() {
        return fw::Responder([this](fw::Answer answer) {
            std::lock_guard lock(mutex_);
            answer_ = std::move(answer);
            ready_.notify_all();
        });
    }
    // Returns whatever is stored once the limit passes, which is an empty optional when no answer
    // came.
    std::optional<fw::Answer> wait(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, limit, [this] { return answer_.has_value(); });
        return answer_;
    }
    std::optional<fw::Answer> now() {
        std::lock_guard lock(mutex_);
        return answer_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<fw::Answer> answer_;
};

// Waits until `done` holds (keychain writes finish on threads of their own).
template <class Condition> bool eventually(Condition done) {
    // The limits shared by every wait in this file.
    return test_wait::eventually(done, 5s, 2ms);
}

// Fetches the token through the page call. The answer text "null" maps to no token, and any other
// text is read as a JSON string.
std::optional<std::string> token_answer(const std::shared_ptr<Auth>& auth) {
    AnswerBox box;
    orvane_shell::auth::auth_token(auth, box.responder());
    auto answer = box.wait();
    EXPECT_TRUE(answer.has_value() && answer->ok);
    if (!answer || answer->text == "null")
        return std::nullopt;
    return fw::json::parse(answer->text)->get<std::string>();
}

TEST(AuthEntry, IsTheIdentifierAndTheLowerCaseApiHost) {
    auto item = orvane_shell::auth::entry();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->service, SERVICE);
    EXPECT_EQ(item->account, ACCOUNT);
}

TEST(AuthState, TokenAnswersOnlyAfterTheStartUpRead) {
    auto keychain = std::make_shared<fw::testing::MemoryKeychain>();
    keychain->put(SERVICE, ACCOUNT, "stored-token");
    // Each keychain call takes 300 ms, so a token request made right after load has to wait for
    // the read to finish.
    keychain->delay_calls(300ms);
    auto auth = Auth::create(keychain);
    Auth::load(auth);

    AnswerBox early;
    orvane_shell::auth::auth_token(auth, early.responder());
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(early.now().has_value()) << "answered before the keychain was read";
    auto answer = early.wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->text, "\"stored-token\"");
    // Later calls answer at once.
    AnswerBox late;
    // Once the read is done, the answer is already stored when auth_token returns.
    orvane_shell::auth::auth_token(auth, late.responder());
    ASSERT_TRUE(late.now().has_value());
    EXPECT_EQ(late.now()->text, "\"stored-token\"");
}

TEST(AuthState, UnreadableKeychainOrSecretMeansNoToken) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> failure;
    };
    // Three cases give no token: nothing stored, a keychain that fails, and a stored secret that
    // is not valid UTF-8.
    for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{"t", "the keychain is locked"},
                          Case{std::string("bad\xff utf-8"), std::nullopt}}) {
        auto keychain = std::make_shared<fw::testing::MemoryKeychain>();
        if (c.stored)
            keychain->put(SERVICE, ACCOUNT, *c.stored);
        keychain->fail_with(c.failure);
        auto auth = Auth::create(keychain);
        Auth::load(auth);
        EXPECT_EQ(token_answer(auth), std::nullopt);
    }
}

TEST(AuthState, SetTokenKeepsOneTo8191BytesAndClearsEverythingElse) {
    // Only tokens of 1 to 8191 bytes are kept. A token of 8192 bytes, an empty one, or none at all
    // clears the token in memory and, eventually, the keychain entry too.
    const std::string longest(8191, 'k');
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        {longest, longest},
        {"t", "t"},
        {std::string(8192, 'k'), std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto keychain = std::make_shared<fw::testing::MemoryKeychain>();
        keychain->put(SERVICE, ACCOUNT, "previous");
        auto auth = Auth::create(keychain);
        Auth::load(auth);
        // Waits until the start-up read has published "previous", so that the read cannot
        // overwrite the token set below.
        ASSERT_TRUE(eventually([&] { return auth->token.get().has_value(); }));
        orvane_shell::auth::auth_set_token(*auth, c.token);
        EXPECT_EQ(token_answer(auth), c.kept);
        EXPECT_TRUE(eventually([&] { return keychain->secret(SERVICE, ACCOUNT) == c.kept; }))
            << (c.token ? c.token->size() : 0);
    }
}

TEST(AuthState, TokenSetDuringTheStartUpReadWins) {
    auto keychain = std::make_shared<fw::testing::MemoryKeychain>();
    keychain->put(SERVICE, ACCOUNT, "old");
    // The read and the later write each take 200 ms; the token set while the read is still running
    // is not replaced by the old value once the read ends.
    keychain->delay_calls(200ms);
    auto auth = Auth::create(keychain);
    Auth::load(auth);
    orvane_shell::auth::auth_set_token(*auth, "new");
    EXPECT_EQ(token_answer(auth), "new");
    // The 600 ms cover the delayed read and the delayed write.
    std::this_thread::sleep_for(600ms); // the read and the write have both finished
    EXPECT_EQ(token_answer(auth), "new");
    EXPECT_EQ(keychain->secret(SERVICE, ACCOUNT), "new");
}

TEST(AuthState, KeychainEndsWithTheLastTokenPublished) {
    auto keychain = std::make_shared<fw::testing::MemoryKeychain>();
    keychain->delay_calls(20ms);
    auto auth = Auth::create(keychain);
    // Twenty quick sets, with no token at i = 4, 9, 14 and 19, and then "final". With each write
    // taking 20 ms, the keychain must still end up holding the last value, and still hold it 300
    // ms later.
    for (int i = 0; i < 20; ++i)
        auth->set(i % 5 == 4 ? std::nullopt : std::optional<std::string>("t" + std::to_string(i)));
    auth->set("final");
    EXPECT_EQ(token_answer(auth), "final");
    EXPECT_TRUE(eventually([&] { return keychain->secret(SERVICE, ACCOUNT) == "final"; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(keychain->secret(SERVICE, ACCOUNT), "final");
}

TEST(AuthState, FailedKeychainWriteLeavesTheTokenAsPublished) {
    auto keychain = std::make_shared<fw::testing::MemoryKeychain>();
    keychain->fail_with("no secret service");
    auto auth = Auth::create(keychain);
    // The keychain write fails, but the token published in memory is still answered.
    auth->set("kept-in-memory");
    EXPECT_EQ(token_answer(auth), "kept-in-memory");
}

TEST(AuthState, CancelForgetsThePairAndLeavesABrokenLockAlone) {
    auto auth = Auth::create(std::make_shared<fw::testing::MemoryKeychain>());
    orvane_shell::auth::auth_cancel(*auth); // nothing pending: nothing happens
    **auth->pending.lock() = orvane_shell::auth::Pkce::create();
    orvane_shell::auth::auth_cancel(*auth);
    // Cancelling clears the pending pair. When the lock is broken, cancel leaves it broken and
    // returns without touching the pair.
    EXPECT_FALSE(auth->pending.lock().value()->has_value());

    **auth->pending.lock() = orvane_shell::auth::Pkce::create();
    auth->pending.poison();
    orvane_shell::auth::auth_cancel(*auth);
    EXPECT_TRUE(auth->pending.is_poisoned());
}

} // namespace
