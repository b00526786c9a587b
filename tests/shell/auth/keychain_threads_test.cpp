// The keychain threads outlive the bounded wait at exit harmlessly: a thread still running when
// its owner is gone finishes without touching anything the owner took with it.
#include <orvane_shell/detail/keychain_threads.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>

using namespace std::chrono_literals;
using orvane_shell::auth::KeychainThreads;

namespace {

// Counts a latch down when the thread that made it ends, after everything its work was wrapped
// in has run.
struct AtThreadEnd {
    std::shared_ptr<std::latch> ended;
    ~AtThreadEnd() {
        if (ended)
            ended->count_down();
    }
};

TEST(KeychainThreads, AThreadStillRunningWhenTheWaitGivesUpFinishesAfterItsOwnerIsGone) {
    auto release = std::make_shared<std::latch>(1);
    auto ended = std::make_shared<std::latch>(1);
    {
        // A keychain that hangs longer than the owner waits.
        auto threads = std::make_unique<KeychainThreads>(0ms);
        threads->start([release, ended] {
            thread_local AtThreadEnd at_end;
            at_end.ended = ended;
            release->wait();
        });
    }
    release->count_down();
    ended->wait();
}

TEST(KeychainThreads, TheWaitEndsWhenTheLastThreadIsDone) {
    auto finished = std::make_shared<std::atomic<int>>(0);
    {
        KeychainThreads threads(1h);
        for (int i = 0; i < 3; ++i)
            threads.start([finished] { ++*finished; });
    }
    EXPECT_EQ(finished->load(), 3);
}

} // namespace
