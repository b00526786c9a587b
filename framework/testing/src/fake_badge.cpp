// The recording fake of the badge count.
#include <framework/testing/fake_badge.hpp>

namespace fw::testing {

std::expected<void, std::string> FakeBadge::set_count(std::optional<std::int64_t> count) {
    std::lock_guard lock(mutex_);
    calls_.push_back(count);
    return {};
}

std::vector<std::optional<std::int64_t>> FakeBadge::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

} // namespace fw::testing
