// The asynchronous runtime: a thread pool with task spawning and timers, plus the two
// hand-over primitives the shell uses between threads (a watch cell and a one-shot reply).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace fw {

// Thread: created and destroyed on the main thread; its methods may be called from any thread.
class Runtime {
  public:
    explicit Runtime(std::size_t threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    using Executor = asio::thread_pool::executor_type;
    Executor executor();

    // Runs `work` on the pool. An exception that leaves it is reported on standard error and
    // does not take the pool down.
    void spawn(std::function<void()> work);
    // Runs a coroutine task on the pool, detached; exceptions are reported like spawn's.
    void spawn(asio::awaitable<void> task);
    // Runs `work` on the pool once `delay` has passed.
    void after(std::chrono::steady_clock::duration delay, std::function<void()> work);

    // Stops accepting work and joins the pool threads (only stops them when called on one of
    // them); pending timers and queued work are dropped unrun, so what they hold (handles on
    // the application among it) is let go.
    void shutdown();

  private:
    class Pool;
    // Held by pointer: when the last owner lets go on one of the pool's own threads, the pool
    // cannot be joined or destroyed there and is handed to a thread that does it.
    std::unique_ptr<Pool> pool_;
};

// Suspends the calling coroutine task for `delay` without holding a pool thread.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration delay);

// Runs `task` to its end on the calling thread, with an event loop of its own, and gives its
// result; an exception that leaves the task is rethrown here. For tests and tools: it blocks
// the calling thread, so the program never calls it on the main thread or on a runtime thread.
template <class T> T block_on(asio::awaitable<T> task) {
    asio::io_context loop;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(loop, std::move(task), [&](std::exception_ptr error) { failure = error; });
        loop.run();
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        asio::co_spawn(loop, std::move(task), [&](std::exception_ptr error, T value) {
            failure = error;
            if (!error)
                result.emplace(std::move(value));
        });
        loop.run();
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// A cell that starts empty and is published once or many times; waiters wake on the first
// value and see the latest one afterwards. Thread: any.
template <class T> class WatchCell {
  public:
    void publish(T value) {
        std::vector<std::function<void(const T&)>> waiters;
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters)
            waiter(*current_unlocked_copy());
    }

    std::optional<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // Calls `callback` with the value: at once on this thread when there is one, otherwise on
    // the thread that publishes the first value.
    void when_ready(std::function<void(const T&)> callback) {
        std::optional<T> now;
        {
            std::lock_guard lock(mutex_);
            if (!value_) {
                waiters_.push_back(std::move(callback));
                return;
            }
            now = value_;
        }
        callback(*now);
    }

  private:
    std::optional<T> current_unlocked_copy() const { return get(); }
    mutable std::mutex mutex_;
    std::optional<T> value_;
    std::vector<std::function<void(const T&)>> waiters_;
};

// A single reply from one thread to another. The receiver's callback runs exactly once: with
// the value on the sending thread, or with nullopt when the sender is dropped unsent.
template <class T> class OneShot {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        bool closed = false;
        std::function<void(std::optional<T>)> callback;
        void finish(std::optional<T> result) {
            std::function<void(std::optional<T>)> run;
            {
                std::lock_guard lock(mutex);
                if (closed)
                    return;
                closed = true;
                if (!callback) {
                    value = std::move(result);
                    return;
                }
                run = std::move(callback);
            }
            run(std::move(result));
        }
    };

  public:
    class Sender {
      public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() {
            if (state_)
                state_->finish(std::nullopt);
        }
        void send(T value) {
            if (auto state = std::exchange(state_, nullptr))
                state->finish(std::move(value));
        }

      private:
        std::shared_ptr<State> state_;
    };

    class Receiver {
      public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // `callback` gets the value, or nullopt when the sender was dropped without sending.
        void then(std::function<void(std::optional<T>)> callback) {
            std::optional<T> ready;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->closed) {
                    state_->callback = std::move(callback);
                    return;
                }
                ready = std::move(state_->value);
            }
            callback(std::move(ready));
        }

      private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

} // namespace fw
