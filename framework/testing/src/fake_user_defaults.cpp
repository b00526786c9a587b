// In-memory user defaults for tests.
#include <framework/testing/fake_user_defaults.hpp>

namespace fw::testing {

// Keeps user defaults in a map under mutex_. write counts every call before it checks for a
// failure, so writes() also counts the writes that fail_writes refused; a refused write leaves
// values_ unchanged.
std::optional<std::string> FakeUserDefaults::read(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::expected<void, std::string> FakeUserDefaults::write(std::string_view key,
                                                         std::string_view value) {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (write_error_)
        return std::unexpected(*write_error_);
    // Replaces any earlier value for the same key.
    values_.insert_or_assign(std::string(key), std::string(value));
    return {};
}

void FakeUserDefaults::fail_writes(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

std::size_t FakeUserDefaults::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

} // namespace fw::testing
