// The application spec that shell tests register (the program's own values, with the identifier
// and the web client's origin each test chooses) and the updater settings of their context.
#pragma once

#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/config.hpp>

#include <framework/base/json.hpp>

#include <string_view>

namespace shell_test {

constexpr orvane_shell::Spec
spec_with(std::string_view identifier = orvane_shell::build::identifier,
          std::string_view web_url = orvane_shell::build::web_origin) {
    return {.name = "Orvane Chat",
            .slug = "chat",
            .identifier = identifier,
            .scheme = "orvane-chat",
            .web_url = web_url,
            .agent = "OrvaneChatDesktop",
            .settings_path = "/?view=settings",
            .width = 1280,
            .height = 820,
            .min_width = 720,
            .min_height = 520};
}

// The configuration's "updater" entry of the built-in settings: the updater component of the
// program's wiring is set up from it.
inline fw::Json updater_settings() {
    return {{"endpoints",
             {"https://updates.example.com/v1/chat/app/{{target}}/{{arch}}/{{current_version}}"}},
            {"pubkey", orvane_shell::build::updater_pubkey}};
}

} // namespace shell_test
