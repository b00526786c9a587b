// Command access control: the access table fed by the application and the gate's pure rules
// (plugin name parsing, origin kind, grants).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

enum class OriginKind { OwnContent, Remote };

struct CommandGrant {
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    OriginKind origin = OriginKind::OwnContent;
};

// Thread: built once at start-up, then read from any thread without locks.
class CommandAccess {
  public:
    void add(std::string key, CommandGrant grant);
    // Grants of `key` whose origin equals `origin` and of which a window pattern matches
    // `window` or a web-view pattern matches `webview`.
    std::vector<CommandGrant> grants_for(std::string_view key, std::string_view window,
                                         std::string_view webview, OriginKind origin) const;
    std::size_t size() const { return table_.size(); }

    // Plain (application) commands are admitted from own content in the window with this label.
    void allow_app_commands_from(std::string window_label) {
        app_command_window_ = std::move(window_label);
    }
    bool admits_app_command(std::string_view window, OriginKind origin) const {
        return origin == OriginKind::OwnContent && !app_command_window_.empty() &&
               window == app_command_window_;
    }
    const std::map<std::string, std::vector<CommandGrant>, std::less<>>& entries() const {
        return table_;
    }

  private:
    std::map<std::string, std::vector<CommandGrant>, std::less<>> table_;
    std::string app_command_window_;
};

// Glob match of a whole label: "*" any run, "?" one byte; case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text);

// A name addressed to a plugin: "plugin:NAME|COMMAND".
struct PluginAddress {
    std::string plugin;
    std::string command; // the short name, empty when there is no "|"
};
// The plugin address of `name`, or nullopt when `name` is a plain command.
std::optional<PluginAddress> plugin_address(std::string_view name);

// Own-content scheme and host of the framework.
inline constexpr std::string_view OWN_SCHEME = "app";
inline constexpr std::string_view OWN_HOST = "localhost";
// The start URL of the main window's entry page and the own-content start page.
inline constexpr std::string_view OWN_START_URL = "app://localhost/";

// Classifies the origin (the sending page's URL) of a request.
OriginKind classify_origin(std::string_view page_url);

} // namespace fw
