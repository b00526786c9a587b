// A fake of open at login for tests: a switch, with failures that can be injected.
#pragma once

#include <framework/core/autostart.hpp>

#include <mutex>
#include <optional>
#include <string>

namespace fw::testing {

// Thread: any.
class FakeAutostart final : public Autostart {
  public:
    std::expected<bool, std::string> is_enabled() override;
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;

    void set_enabled(bool on);
    void fail_query_with(std::optional<std::string> message);
    void fail_change_with(std::optional<std::string> message);

  private:
    std::mutex mutex_;
    bool enabled_ = false;
    std::optional<std::string> query_failure_;
    std::optional<std::string> change_failure_;
};

} // namespace fw::testing
