// Start-up and the run loop of the shell: the builder with its components and shared state,
// the set-up hook, the run-event handling and bringing the main window forward.
#pragma once

#include <framework/core/app.hpp>
#include <framework/core/desktop.hpp>

#include <memory>
#include <span>
#include <string_view>

namespace orvane_shell {

namespace bundle {
struct Bundles;
}
using bundle::Bundles;

// The label of the only window.
inline constexpr std::string_view MAIN_LABEL = "main";

// Moves the built-in provider out of the context into the web-bundle service and installs the
// provider that service answers; returns the shared web-bundle state.
std::shared_ptr<Bundles> take_assets(fw::AppContext& context);

// The application builder with the shell's shared state and the desktop components of
// `desktop`, registered in the start-up order. The keychain must be set; another component left
// empty is not registered (the set-up hook needs notifications, deep links and open at login).
fw::Builder builder(std::shared_ptr<Bundles> bundles, fw::Desktop desktop);

// Opens the main window and connects the shell's handlers; the body of the set-up hook.
std::expected<void, std::string> setup(fw::AppHandle app, std::shared_ptr<Bundles> bundles);

// Run-event handling: reopen brings the main window forward, closing it hides it.
void on_run_event(fw::AppHandle app, fw::RunEvent& event);

// Unminimizes, shows and focuses the main window when it exists; errors are ignored.
void focus_main(const fw::AppHandle& app);

// The invoke handler: names in `app_commands` go to `app_handler`, every other plain name to
// the shell's dispatcher.
fw::CommandHandler handler(std::span<const std::string_view> app_commands,
                           fw::CommandHandler app_handler);

// The shell's own dispatcher; false for a name it does not serve.
bool shell_handler(fw::Invoke& invoke);

} // namespace orvane_shell
