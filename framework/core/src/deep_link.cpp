// The deep-link component's settings in the application's configuration.
#include <framework/core/deep_link.hpp>

namespace fw {

Json deep_link_settings(const AppConfig& config) {
    const auto& plugins = config.plugins;
    if (!plugins.is_object())
        return Json::object();
    auto settings = plugins.find("deep-link");
    return settings == plugins.end() ? Json::object() : *settings;
}

} // namespace fw
