// The application context fixed at build time that the application builder receives:
// configuration, package information, default window icon, asset provider and access table.
#pragma once

#include <framework/base/json.hpp>
#include <framework/base/semver.hpp>
#include <framework/core/access.hpp>
#include <framework/core/assets.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace fw {

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string web_dist;
    std::vector<std::string> bundle_icons;
    Json plugins = Json::object(); // component name -> settings
};

struct AppPackage {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct RawImage {
    std::span<const std::uint8_t> rgba; // constant data, never copied
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One plugin's permission list: allow- and deny- permissions, each naming one command, and the
// named sets that group them.
struct PluginPermissions {
    struct Permission {
        std::string name;
        std::vector<std::string> allow;
        std::vector<std::string> deny;
    };
    std::string name;
    std::vector<Permission> permissions;
    std::vector<std::pair<std::string, std::vector<std::string>>> sets;
};

struct AppContext {
    AppConfig config;
    AppPackage package;
    RawImage window_icon;
    std::unique_ptr<AssetProvider> assets;
    CommandAccess access;
    std::vector<PluginPermissions> permissions; // the lists the access table was made from
};

} // namespace fw
