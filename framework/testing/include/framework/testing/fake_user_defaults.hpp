// An in-memory store of user defaults for tests.
#pragma once

#include <framework/core/user_defaults.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fw::testing {

// An in-memory store for tests. Thread: any.
class FakeUserDefaults final : public UserDefaults {
  public:
    std::optional<std::string> read(std::string_view key) const override;
    std::expected<void, std::string> write(std::string_view key, std::string_view value) override;
    // Makes the next writes fail with `error` (nullopt: succeed again).
    void fail_writes(std::optional<std::string> error);
    std::size_t writes() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> values_;
    std::optional<std::string> write_error_;
    std::size_t writes_ = 0;
};

} // namespace fw::testing
