// A recording fake of the URL opener for tests.
#pragma once

#include <framework/core/opener.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::testing {

// Records every call; a failure can be set for each kind; `done` runs before reveal returns.
// Thread: any.
class FakeOpener final : public Opener {
  public:
    std::expected<void, std::string> open_url(std::string_view url) override;
    void reveal(const std::filesystem::path& file, RevealDone done = {}) override;

    void fail_open_with(std::optional<std::string> message);
    std::vector<std::string> opened() const;
    std::vector<std::filesystem::path> revealed() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::filesystem::path> revealed_;
    std::optional<std::string> open_failure_;
};

} // namespace fw::testing
