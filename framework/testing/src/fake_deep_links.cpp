// The fake of the deep-link component.
#include <framework/testing/fake_deep_links.hpp>

namespace fw::testing {

std::expected<void, std::string> FakeDeepLinks::configure(const Json& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    return {};
}

std::expected<std::optional<std::vector<std::string>>, std::string> FakeDeepLinks::launch_urls() {
    std::lock_guard lock(mutex_);
    // Returns a copy of what set_launch_urls last stored; before that it is a success holding an
    // empty optional.
    return launch_;
}

void FakeDeepLinks::listen(DeepLinkListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void FakeDeepLinks::set_launch_urls(
    std::expected<std::optional<std::vector<std::string>>, std::string> urls) {
    std::lock_guard lock(mutex_);
    launch_ = std::move(urls);
}

void FakeDeepLinks::fire(std::string payload) {
    DeepLinkListener listener;
    {
        std::lock_guard lock(mutex_);
        // The listener is copied under the lock and called outside it, so it may call listen() or
        // other methods of this fake without deadlocking.
        listener = listener_;
    }
    // With no listener registered the event is dropped silently; the payload is passed through
    // unparsed.
    if (listener)
        listener(DeepLinkEvent{std::move(payload)});
}

Json FakeDeepLinks::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

} // namespace fw::testing
