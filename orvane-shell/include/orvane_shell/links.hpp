// Link and navigation policy of the main window: which URLs are the shell's own content, which
// name an in-app path, what opens with the system, and the web-view callbacks built on that.
#pragma once

#include <orvane_shell/urls.hpp>

#include <framework/base/locked.hpp>
#include <framework/base/url.hpp>
#include <framework/core/app.hpp>
#include <framework/core/window.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvane_shell {

// The event that tells the page to open an in-app path; its payload is OpenPath.
inline constexpr std::string_view OPEN_EVENT = "orvane://open";

struct OpenPath {
    std::string path;
    fw::Json to_json() const { return fw::Json{{"path", path}}; }
};

namespace links {

// The last own-content URL that finished loading in the main window.
// Thread: any (the page-load handler's calls), through its lock.
using LastInApp = fw::Locked<std::optional<std::string>>;

// The URL belongs to the shell's own content.
bool in_app(const fw::Url& url);
// The in-app path that the URL names, if any: never one that a page would read as naming
// another host.
std::optional<std::string> app_path(const fw::Url& url);
// `path` made absolute, with the URL's query kept and its fragment dropped.
std::string path_for(const fw::Url& url, std::string_view path);

// Brings the main window forward and emits "orvane://open" with `path`.
void open_in_app(const fw::AppHandle& app, const std::string& path,
                 UrlSource source = UrlSource::Running);
// Hands tel, mailto, http and https URLs to the system's default handler; drops the rest.
void open_outside(const fw::AppHandle& app, const fw::Url& url);

// What the navigation callback makes of the URL, without acting on it: Divert for the URLs it
// opens in the page (an in-app path) or with the system (tel, mailto, the maker's site).
fw::NavigationVerdict judge_navigation(const fw::Url& url);
fw::NavigationVerdict judge_navigation(std::string_view url);
// The navigation callback: true lets the main web view go to the URL. A text that does not
// parse as a URL is refused.
bool allow_navigation(const fw::AppHandle& app, const fw::Url& url);
bool allow_navigation(const fw::AppHandle& app, std::string_view url);
// The new-window callback's work; the window itself is always refused.
void new_window(const fw::AppHandle& app, std::string_view url);
// The page-load callback of the main window.
void on_page_load(const fw::AppHandle& app, LastInApp& last_in_app, std::string_view url,
                  fw::PageLoadStage stage);

} // namespace links
} // namespace orvane_shell
