// A recording fake of the badge count for tests.
#pragma once

#include <framework/core/badge.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace fw::testing {

// Records every call. Thread: any.
class FakeBadge final : public Badge {
  public:
    std::expected<void, std::string> set_count(std::optional<std::int64_t> count) override;
    std::vector<std::optional<std::int64_t>> calls() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::optional<std::int64_t>> calls_;
};

} // namespace fw::testing
