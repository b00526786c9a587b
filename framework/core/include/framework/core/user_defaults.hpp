// Per-application user defaults: string values under keys, kept in a key file that another
// program (the Dock tile plug-in) can read. The component interface and the file's place.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The group that holds every value in the key file.
inline constexpr std::string_view USER_DEFAULTS_GROUP = "Defaults";

// Where the defaults of `identifier` live under the user's configuration folder
// ("$XDG_CONFIG_HOME/<identifier>/defaults.ini"). Readers in other programs use the same rule.
inline std::filesystem::path user_defaults_file(const std::filesystem::path& config_dir,
                                                std::string_view identifier) {
    return config_dir / std::string(identifier) / "defaults.ini";
}

// Thread: any.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    // The string stored under `key`; nullopt when there is none or it is not readable text.
    virtual std::optional<std::string> read(std::string_view key) const = 0;
    // Stores `value` under `key`, replacing the whole store in one rename.
    virtual std::expected<void, std::string> write(std::string_view key,
                                                   std::string_view value) = 0;
};

} // namespace fw
