// The token's custody: publication in memory, the start-up keychain read and the keychain
// writes, each keychain call on a short-lived thread of its own.
#include <orvane_shell/auth.hpp>
#include <orvane_shell/config.hpp>

#include <framework/base/url.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane_shell::auth {
namespace {

// The keychain threads still running. When the program ends it waits for them (up to a bound,
// as a keychain may hang), so that a token set just before quitting still reaches the keychain
// and no thread outlives the settings it reads. Lives on no thread of its own; any thread
// starts work, the exiting thread waits.
class KeychainThreads {
  public:
    template <class Work> void start(Work work) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        try {
            std::thread([this, work = std::move(work)]() mutable {
                {
                    Work own = std::move(work); // its captures go before the count drops
                    own();
                }
                std::lock_guard lock(mutex_);
                --running_;
                done_.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            fw::fatal("failed to spawn thread");
        }
    }

    ~KeychainThreads() {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(10), [this] { return running_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t running_ = 0;
};

// Keychain calls never run on the caller's thread; a thread that cannot start ends the program.
// The keychain item's settings are made first, so that they outlive the waiting at exit.
template <class Work> void on_own_thread(Work work) {
    (void)entry();
    static KeychainThreads threads;
    threads.start(std::move(work));
}

bool valid_utf8(const std::string& text) {
    return fw::utf8_lossy(text) == text;
}

} // namespace

std::optional<Entry> entry() {
    Entry item{std::string(config::spec().identifier), api_host()};
    if (item.service.empty() || item.account.empty())
        return std::nullopt;
    return item;
}

std::shared_ptr<Auth> Auth::create(std::shared_ptr<fw::Keychain> keychain) {
    return std::make_shared<Auth>(std::move(keychain));
}

void Auth::load(const std::shared_ptr<Auth>& auth) {
    on_own_thread([auth] {
        Token found;
        {
            std::lock_guard keychain_lock(auth->keychain_mutex_);
            if (auto item = entry()) {
                auto secret = auth->keychain_->read(item->service, item->account);
                // A missing, locked or unreadable keychain, and a secret that is not text, all
                // count as no token.
                if (secret && *secret && valid_utf8(**secret))
                    found = std::move(**secret);
            }
        }
        std::lock_guard publish_lock(auth->publish_mutex_);
        // A token set while the keychain was being read is newer than what was read.
        if (!auth->token.get())
            auth->token.publish(std::move(found));
    });
}

void Auth::set(std::optional<std::string> value) {
    std::uint64_t generation = 0;
    {
        std::lock_guard publish_lock(publish_mutex_);
        generation = ++write_generation_;
        token.publish(value);
    }
    on_own_thread([self = shared_from_this(), generation, value = std::move(value)]() mutable {
        self->keychain_write(generation, std::move(value));
    });
}

void Auth::keychain_write(std::uint64_t generation, std::optional<std::string> value) {
    std::lock_guard keychain_lock(keychain_mutex_);
    {
        // A later set has its own write coming (or done): this older value must not follow it.
        std::lock_guard publish_lock(publish_mutex_);
        if (generation != write_generation_)
            return;
    }
    auto item = entry();
    if (!item)
        return;
    // Failures are dropped: the token in memory stays as published.
    if (value)
        (void)keychain_->write(item->service, item->account, *value);
    else
        (void)keychain_->remove(item->service, item->account);
}

} // namespace orvane_shell::auth
