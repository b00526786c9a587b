// Open at login on Linux: the XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop).
#pragma once

#include <framework/core/autostart.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fw::desktop {

// The entry is enabled when the effective file (the user's, else the first system one in
// XDG_CONFIG_DIRS) exists and is not Hidden=true. Disabling deletes the user's file, or writes
// it with Hidden=true when a system file of that name would otherwise take effect.
// Thread: any; calls are serialised by an internal lock.
class XdgAutostart final : public Autostart {
  public:
    struct Options {
        std::string identifier{}; // file name without ".desktop"
        std::string name{};       // Name= of the entry
        // The program to start; empty means this process's executable.
        std::filesystem::path executable{};
        // Unset: taken from XDG_CONFIG_HOME / HOME and XDG_CONFIG_DIRS at each call.
        std::optional<std::filesystem::path> config_home{};
        std::optional<std::vector<std::filesystem::path>> config_dirs{};
    };
    explicit XdgAutostart(Options options);

    std::expected<bool, std::string> is_enabled() override;
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;

    // The user's entry file (for tests and diagnostics).
    std::expected<std::filesystem::path, std::string> user_entry() const;

  private:
    std::optional<std::filesystem::path> system_entry() const;
    Options options_;
    std::mutex mutex_;
};

} // namespace fw::desktop
