// User defaults kept in a per-application key file that another program (the Dock tile
// plug-in) can read.
#pragma once

#include <framework/core/user_defaults.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fw::prefs {

// The key-file store of one application. Thread: any (one writer at a time in this process).
class KeyFileDefaults final : public UserDefaults {
  public:
    explicit KeyFileDefaults(std::filesystem::path file);
    // The store of `identifier` under the user's configuration folder.
    static std::filesystem::path file_for(std::string_view identifier);

    std::optional<std::string> read(std::string_view key) const override;
    std::expected<void, std::string> write(std::string_view key, std::string_view value) override;
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

} // namespace fw::prefs
