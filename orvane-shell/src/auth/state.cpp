// The token's custody: publication in memory, the start-up keychain read and the keychain
// writes, each keychain call on a short-lived thread of its own.
#include <orvane_shell/auth.hpp>
#include <orvane_shell/config.hpp>
#include <orvane_shell/detail/keychain_threads.hpp>

#include <framework/base/url.hpp>

#include <mutex>

namespace orvane_shell::auth {
namespace {

// Keychain calls never run on the caller's thread; a thread that cannot start ends the program.
// Each thread gets its own copy of the item's settings: the process-wide values it would read
// otherwise go at exit, also when a hanging keychain keeps the thread past the wait.
template <class Work> void on_own_thread(Work work) {
    static KeychainThreads threads;
    threads.start([item = entry(), work = std::move(work)]() mutable { work(item); });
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
    on_own_thread([auth](const std::optional<Entry>& item) {
        Token found;
        {
            std::lock_guard keychain_lock(auth->keychain_mutex_);
            if (item) {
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
    on_own_thread([self = shared_from_this(), generation,
                   value = std::move(value)](const std::optional<Entry>& item) mutable {
        self->keychain_write(item, generation, std::move(value));
    });
}

void Auth::keychain_write(const std::optional<Entry>& item, std::uint64_t generation,
                          std::optional<std::string> value) {
    std::lock_guard keychain_lock(keychain_mutex_);
    {
        // A later set has its own write coming (or done): this older value must not follow it.
        std::lock_guard publish_lock(publish_mutex_);
        if (generation != write_generation_)
            return;
    }
    if (!item)
        return;
    // Failures are dropped: the token in memory stays as published.
    if (value)
        (void)keychain_->write(item->service, item->account, *value);
    else
        (void)keychain_->remove(item->service, item->account);
}

} // namespace orvane_shell::auth
