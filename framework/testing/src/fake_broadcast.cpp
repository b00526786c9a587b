// Broadcast notifications recorded in memory for tests.
#include <framework/testing/fake_broadcast.hpp>

#include <algorithm>

namespace fw::testing {

std::expected<void, std::string> FakeBroadcast::post(std::string_view name) {
    // Matching callbacks are copied under the lock and called only after it is released, so a
    // subscriber may post, subscribe or cancel from inside its callback without deadlocking on
    // mutex_.
    std::vector<std::function<void()>> to_call;
    {
        std::lock_guard lock(mutex_);
        // The name is recorded even when no listener matches it.
        posted_.emplace_back(name);
        for (const auto& listener : listeners_)
            if (listener.name == name)
                to_call.push_back(listener.on_notice);
    }
    for (auto& call : to_call)
        call();
    return {};
}

std::expected<Subscription, std::string> FakeBroadcast::subscribe(std::string_view name,
                                                                  std::function<void()> on_notice) {
    std::lock_guard lock(mutex_);
    // Ids count up from 0 and are never reused, so cancelling one subscription removes only its
    // own listener even when several share a name.
    const int id = next_id_++;
    listeners_.push_back(Listener{id, std::string(name), std::move(on_notice)});
    // The cancel action holds a raw this, so it must not run after the fake is destroyed.
    return Subscription([this, id] {
        std::lock_guard inner(mutex_);
        std::erase_if(listeners_, [id](const Listener& listener) { return listener.id == id; });
    });
}

std::vector<std::string> FakeBroadcast::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

} // namespace fw::testing
