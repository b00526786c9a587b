// The in-memory keychain that tests use in place of the Secret Service.
#include <framework/testing/memory_keychain.hpp>

#include <thread>

namespace fw::testing {

// Stores secrets in a map keyed by (service, account), standing in for a keychain in tests. Every
// read, write and remove first goes through before_call, which logs the call's kind and sleeps for
// any delay set with delay_calls. The call then fails with the fail_with message, if one is set.
// put and secret reach the map directly: they are never logged, delayed or failed, so a test can
// seed and inspect the store without disturbing calls().
void MemoryKeychain::before_call(std::string kind) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(kind));
        delay = delay_;
    }
    // The sleep happens without the lock held, so other threads can still use the keychain while a
    // call is delayed. The delay is read once per call, so a change takes effect on the next call.
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);
}

std::expected<std::optional<std::string>, std::string>
MemoryKeychain::read(std::string_view service, std::string_view account) {
    before_call("read");
    std::lock_guard lock(mutex_);
    if (failure_)
        return std::unexpected(*failure_);
    auto it = items_.find({std::string(service), std::string(account)});
    // A missing item is a success holding no secret, not an error.
    if (it == items_.end())
        return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

std::expected<void, std::string>
MemoryKeychain::write(std::string_view service, std::string_view account, std::string_view secret) {
    before_call("write");
    std::lock_guard lock(mutex_);
    if (failure_)
        return std::unexpected(*failure_);
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
}

std::expected<void, std::string> MemoryKeychain::remove(std::string_view service,
                                                        std::string_view account) {
    before_call("remove");
    std::lock_guard lock(mutex_);
    if (failure_)
        return std::unexpected(*failure_);
    // Removing an item that does not exist also succeeds.
    items_.erase({std::string(service), std::string(account)});
    return {};
}

void MemoryKeychain::fail_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

void MemoryKeychain::delay_calls(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void MemoryKeychain::put(std::string service, std::string account, std::string secret) {
    std::lock_guard lock(mutex_);
    items_[{std::move(service), std::move(account)}] = std::move(secret);
}

std::optional<std::string> MemoryKeychain::secret(const std::string& service,
                                                  const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> MemoryKeychain::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

} // namespace fw::testing
