// "Orvane Chat Help": opens the maker's help page in the default browser.
#include "actions.hpp"

#include <orvane_shell/build_settings.hpp>

#include <framework/core/opener.hpp>

namespace orvane_shell::menu::detail {

void open_help(const fw::AppHandle& app) {
    if (auto opener = app.state<fw::Opener>())
        (void)opener->open_url(build::help_url);
}

} // namespace orvane_shell::menu::detail
