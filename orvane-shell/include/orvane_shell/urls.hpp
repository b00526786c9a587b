// URLs that reach the program: deep links while running, the URLs of the launch and the
// arguments of a second launch all end in handle_url.
#pragma once

#include <framework/core/app.hpp>
#include <framework/core/deep_link.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace orvane_shell {

// Where a URL from outside came from. The launch URLs are handled before the page has loaded,
// so what they make the shell tell the page waits for the main page to listen.
enum class UrlSource { Running, Launch };

// Emits `event` to every listener; for a launch URL, to the main page once it listens for it.
void tell_page(const fw::AppHandle& app, UrlSource source, std::string_view event,
               const fw::Json& payload);

// One URL from outside: a sign-in return goes to the sign-in service; a URL with an in-app
// path brings the main window forward and emits "orvane://open"; anything else is ignored.
void handle_url(const fw::AppHandle& app, std::string_view text,
                UrlSource source = UrlSource::Running);
// The deep-link component's URL event: a JSON array of absolute URLs, all or none handled.
void on_deep_link(const fw::AppHandle& app, const fw::DeepLinkEvent& event);
// A second launch handed over its arguments (program path first) and working directory.
void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

} // namespace orvane_shell
