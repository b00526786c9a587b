// The recording fake of the notification component.
#include <framework/testing/fake_notifications.hpp>

namespace fw::testing {

// Records notifications for tests instead of showing them, and lets a test deliver an action to
// the listener that was registered. While fail_with holds a message, show reports that message and
// records nothing. Every method takes mutex_, so tests may drive and inspect the fake from any
// thread.
void FakeNotifications::show(const Notification& notification, ShowDone done) {
    std::expected<void, std::string> outcome;
    {
        std::lock_guard lock(mutex_);
        if (failure_)
            outcome = std::unexpected(*failure_);
        else
            shown_.push_back(notification);
    }
    // The callback runs after the lock is released, so it may call back into this fake.
    if (done)
        done(std::move(outcome));
}

std::expected<void, std::string> FakeNotifications::on_action(NotificationListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    return {};
}

void FakeNotifications::fail_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

std::vector<Notification> FakeNotifications::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

// The listener is copied under the lock and called outside it. With no listener registered, the
// action is dropped.
void FakeNotifications::fire(const NotificationAction& action) {
    NotificationListener listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener)
        listener(action);
}

} // namespace fw::testing
