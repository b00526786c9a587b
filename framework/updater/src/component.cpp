// The updater component: its settings from the application's configuration.
#include <framework/core/app.hpp>
#include <framework/updater/updater.hpp>

namespace fw::updater {

// Builds the updater's Settings from the "updater" object in the configuration's plugins, plus the
// package version and the configuration's identifier. The public key is required and must be text.
// maxInstalledBytes may be left out, which keeps the 1 GiB default; if present, it must be a
// non-negative integer, so -1 and 1.5 are both refused. endpoints may be left out, which leaves
// the list empty. If present, it must be a list made only of text, and one non-text element
// refuses the whole settings. Component keeps a successful result and hands each builder its own
// copy.
std::expected<Settings, std::string> settings_from(const AppConfig& config,
                                                   const AppPackage& package) {
    if (!config.plugins.is_object() || !config.plugins.contains("updater") ||
        !config.plugins.at("updater").is_object())
        return std::unexpected("the updater has no settings");
    const Json& entry = config.plugins.at("updater");
    Settings settings;
    settings.current_version = package.version;
    settings.identifier = config.identifier;
    if (!entry.contains("pubkey") || !entry.at("pubkey").is_string())
        return std::unexpected("the updater settings have no public key");
    settings.pubkey = entry.at("pubkey").get<std::string>();
    if (entry.contains("maxInstalledBytes")) {
        const Json& limit = entry.at("maxInstalledBytes");
        // A JSON reader stores small positive numbers as signed, a C++ value may be either.
        const bool whole = limit.is_number_unsigned() ||
                           (limit.is_number_integer() && limit.get<std::int64_t>() >= 0);
        if (!whole)
            return std::unexpected("the updater settings' maxInstalledBytes is not a whole number");
        settings.max_installed_bytes = limit.get<std::uint64_t>();
    }
    if (entry.contains("endpoints")) {
        const Json& endpoints = entry.at("endpoints");
        if (!endpoints.is_array())
            return std::unexpected("the updater settings' endpoints are not a list");
        for (const auto& endpoint : endpoints) {
            if (!endpoint.is_string())
                return std::unexpected("the updater settings' endpoints are not all text");
            settings.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    return settings;
}

std::expected<void, std::string> Component::setup(const AppHandle& app) {
    auto settings = settings_from(app.config(), app.package());
    if (!settings)
        return std::unexpected(settings.error());
    // A failed setup returns before this line, so any settings from an earlier successful setup
    // are kept.
    settings_ = std::move(*settings);
    return {};
}

std::expected<UpdaterBuilder, std::string> Component::builder() const {
    if (!settings_)
        return std::unexpected("the updater is not set up");
    // Each builder gets its own copy of the settings.
    return UpdaterBuilder(*settings_);
}

} // namespace fw::updater
