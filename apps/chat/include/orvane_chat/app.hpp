// The application program: its spec, its own command list, its built-in context and the
// start-up sequence that main runs.
#pragma once

#include <orvane_shell/config.hpp>
#include <orvane_shell/shell.hpp>

#include <framework/core/context.hpp>
#include <framework/core/embedded_assets.hpp>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvane_chat {

extern const orvane_shell::Spec SPEC;

// This program's release: the shell's part (version, web-bundle key and label) and the
// updater's public key (base64 of a minisign key file). Generated per program at build time.
struct ProgramRelease {
    orvane_shell::Release shell;
    std::string_view updater_key;
};
const ProgramRelease& program_release();

// The embedded web client of this program (generated at build time from its web export).
fw::EmbeddedTable web_client_table();

// The default window icon: the application icon at 32 x 32 pixels, 8-bit RGBA, rows from top to
// bottom (generated at build time from the icon's picture).
std::span<const std::uint8_t> window_icon_rgba();

// Generated from the permission lists and the capability.
fw::CommandAccess access_table();
std::vector<fw::PluginPermissions> plugin_permissions();

// The built-in application context around the given built-in web client.
fw::AppContext build_context(std::unique_ptr<fw::AssetProvider> assets);

// Installs the program's hooks on `builder`: the menu hook, the menu-event hook, the command
// handler, the set-up hook (which opens the main window over `bundles`) and the run-loop events.
// The program and its tests call it alike. Thread: main.
void install(fw::Builder& builder, std::shared_ptr<orvane_shell::Bundles> bundles);

// The start-up sequence; returns the process's exit status.
int run_main(int argc, char** argv);

} // namespace orvane_chat
