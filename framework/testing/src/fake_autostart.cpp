// The fake of open at login.
#include <framework/testing/fake_autostart.hpp>

namespace fw::testing {

std::expected<bool, std::string> FakeAutostart::is_enabled() {
    std::lock_guard lock(mutex_);
    // A set query failure takes priority over the stored state: the message is returned and
    // enabled_ is neither read nor changed.
    if (query_failure_)
        return std::unexpected(*query_failure_);
    return enabled_;
}

std::expected<void, std::string> FakeAutostart::enable() {
    std::lock_guard lock(mutex_);
    // A change failure returns before enabled_ is touched, so after a failed enable() a later
    // is_enabled() still reports the old state.
    if (change_failure_)
        return std::unexpected(*change_failure_);
    enabled_ = true;
    return {};
}

std::expected<void, std::string> FakeAutostart::disable() {
    std::lock_guard lock(mutex_);
    if (change_failure_)
        return std::unexpected(*change_failure_);
    enabled_ = false;
    return {};
}

// Writes the state directly without checking change_failure_, so a test can arrange a starting
// state even while changes are set to fail.
void FakeAutostart::set_enabled(bool on) {
    std::lock_guard lock(mutex_);
    enabled_ = on;
}

void FakeAutostart::fail_query_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    // nullopt clears the failure; queries and changes each have their own switch.
    query_failure_ = std::move(message);
}

void FakeAutostart::fail_change_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    change_failure_ = std::move(message);
}

} // namespace fw::testing
