// Locked<T> poisoning and the runtime's hand-over primitives.
#include <framework/base/locked.hpp>
#include <framework/base/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

namespace {

TEST(Locked, AnExceptionInsideTheGuardPoisonsTheLock) {
    fw::Locked<int> value(1);
    {
        auto guard = value.lock();
        ASSERT_TRUE(guard);
        **guard = 2;
    }
    EXPECT_FALSE(value.is_poisoned());
    try {
        auto guard = value.lock();
        **guard = 3;
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    auto refused = value.lock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "poisoned lock: another task failed inside");
}

TEST(Locked, AGuardTakenWhileUnwindingDoesNotPoison) {
    fw::Locked<int> value(1);
    struct Reader {
        fw::Locked<int>& value;
        ~Reader() { (void)value.lock(); }
    };
    try {
        Reader reader{value};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
}

TEST(WatchCell, WaitersWakeOnTheFirstValue) {
    fw::WatchCell<std::optional<std::string>> cell;
    std::vector<std::optional<std::string>> seen;
    cell.when_ready([&](const auto& v) { seen.push_back(v); });
    cell.when_ready([&](const auto& v) { seen.push_back(v); });
    EXPECT_TRUE(seen.empty());
    cell.publish(std::string("token"));
    ASSERT_EQ(seen.size(), 2u);
    cell.publish(std::nullopt);
    cell.when_ready([&](const auto& v) { seen.push_back(v); });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[2].has_value());
}

TEST(OneShot, DeliversTheValueOrTheDroppedSender) {
    {
        auto [sender, receiver] = fw::OneShot<int>::make();
        std::optional<int> got;
        receiver.then([&](std::optional<int> v) { got = v; });
        sender.send(7);
        EXPECT_EQ(got, 7);
    }
    {
        std::optional<std::optional<int>> got;
        auto pair = fw::OneShot<int>::make();
        pair.second.then([&](std::optional<int> v) { got = v; });
        { auto dropped = std::move(pair.first); }
        ASSERT_TRUE(got.has_value());
        EXPECT_FALSE(got->has_value());
    }
    {
        // Sent before anyone listens.
        auto [sender, receiver] = fw::OneShot<int>::make();
        sender.send(9);
        std::optional<int> got;
        receiver.then([&](std::optional<int> v) { got = v; });
        EXPECT_EQ(got, 9);
    }
}

TEST(Runtime, SpawnsTimersAndSurvivesThrowingTasks) {
    fw::Runtime runtime(2);
    std::promise<int> done;
    runtime.spawn([] { throw std::runtime_error("task failed"); });
    runtime.after(std::chrono::milliseconds(10), [&] { done.set_value(42); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), 42);
}

// Work that never ran is let go at shutdown: a waiting timer or a queued task may hold the
// runtime's own owner, and would otherwise keep it alive for ever.
TEST(Runtime, ShutdownLetsGoOfWorkThatNeverRan) {
    auto runtime = std::make_unique<fw::Runtime>(1);
    auto held_by_timer = std::make_shared<int>(1);
    auto held_by_task = std::make_shared<int>(2);
    std::weak_ptr<int> timer_watch = held_by_timer, task_watch = held_by_task;
    std::promise<void> go;
    std::atomic<int> ran = 0;
    // The one pool thread is busy until the runtime is stopped (from the task itself, or by
    // the shutdown below), so the next task is still queued then.
    runtime->spawn([&runtime, started = go.get_future().share()] {
        started.wait();
        runtime->shutdown();
    });
    runtime->spawn([held = std::move(held_by_task), &ran] { ++ran; });
    runtime->after(std::chrono::hours(1), [held = std::move(held_by_timer), &ran] { ++ran; });
    go.set_value();
    runtime->shutdown();
    EXPECT_TRUE(timer_watch.expired());
    EXPECT_TRUE(task_watch.expired());
    // Work given after the shutdown never runs either, and the runtime still goes cleanly.
    runtime->spawn([&ran] { ++ran; });
    runtime.reset();
    EXPECT_EQ(ran, 0);
}

} // namespace

namespace {

// The last owner of a runtime may let go inside one of the runtime's own tasks.
TEST(Runtime, CanBeReleasedFromItsOwnTask) {
    auto runtime = std::make_shared<fw::Runtime>(2);
    std::promise<void> released;
    runtime->spawn([owner = runtime, &released]() mutable {
        owner.reset();
        released.set_value();
    });
    runtime.reset(); // the task now holds the last reference
    ASSERT_EQ(released.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

} // namespace
