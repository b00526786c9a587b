// The "orvane-cache" plugin: its set-up hook starts the worker and manages the Cache handle;
// its command handler serves the twelve cache commands.
#pragma once

#include <orvane_cache/limits.hpp>

#include <framework/core/app.hpp>

#include <string_view>

namespace orvane_cache {

inline constexpr std::string_view PLUGIN_NAME = "orvane-cache";

// The plugin, with `limits` captured for its set-up hook. Thread: main (while the app is built).
fw::Plugin init_with(CacheLimits limits);

} // namespace orvane_cache
