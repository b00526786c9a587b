// The recording fake of the notification component.
#include "framework/fake_notifications.hpp"

namespace fw {

std::expected<void, std::string> FakeNotifications::show(const Notification& notification) {
    std::lock_guard lock(mutex_);
    if (failure_)
        return std::unexpected(*failure_);
    shown_.push_back(notification);
    return {};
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

void FakeNotifications::fire(const NotificationAction& action) {
    NotificationListener listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener)
        listener(action);
}

} // namespace fw
