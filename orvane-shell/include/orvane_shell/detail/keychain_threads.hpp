// The keychain's short-lived threads and the bounded wait for them when the program ends.
// Internal to the sign-in state (and its tests).
#pragma once

#include <framework/core/app.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvane_shell::auth {

// How long the end of the program waits for keychain threads: a keychain may hang.
inline constexpr std::chrono::milliseconds keychain_exit_wait = std::chrono::seconds(10);

// Detached keychain threads still running. Its owner's end waits for them up to a bound, so a
// token set just before quitting still reaches the keychain. A thread that outlives the wait
// touches only what it shares: the count, its lock and its signal stay alive until the last
// thread is done with them. Thread: any thread starts work; the thread that ends the owner waits.
class KeychainThreads {
  public:
    explicit KeychainThreads(std::chrono::milliseconds bound = keychain_exit_wait)
        : bound_(bound) {}
    KeychainThreads(const KeychainThreads&) = delete;
    KeychainThreads& operator=(const KeychainThreads&) = delete;

    // Runs `work` on a detached thread of its own; a thread that cannot start ends the program.
    template <class Work> void start(Work work) {
        {
            std::lock_guard lock(count_->mutex);
            ++count_->running;
        }
        try {
            std::thread([count = count_, work = std::move(work)]() mutable {
                {
                    Work own = std::move(work); // its captures go before the count drops
                    own();
                }
                std::lock_guard lock(count->mutex);
                --count->running;
                count->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            fw::fatal("failed to spawn thread");
        }
    }

    ~KeychainThreads() {
        std::unique_lock lock(count_->mutex);
        count_->done.wait_for(lock, bound_, [this] { return count_->running == 0; });
    }

  private:
    struct Count {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t running = 0;
    };
    std::shared_ptr<Count> count_ = std::make_shared<Count>();
    std::chrono::milliseconds bound_;
};

} // namespace orvane_shell::auth
