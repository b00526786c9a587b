// Web-view windows by label: how a window is described when it is built, the policy callbacks
// it carries, and the handle through which any thread operates on it.
#pragma once

#include <framework/base/bytes.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fw {

enum class PageLoadStage { Started, Finished };

// How a window's navigation policy judges a URL for its main frame, before acting on it.
//   Allow:  the main frame may go there, and nothing else happens.
//   Refuse: it may not, and nothing else happens.
//   Divert: it may not go there as it stands; `on_navigation` decides and acts (opens the URL
//           elsewhere, say) once the navigation is known to be the main frame's.
enum class NavigationVerdict { Allow, Refuse, Divert };

struct DownloadEvent {
    enum class Kind { Requested, Finished };
    Kind kind = Kind::Requested;
    std::string url;
    // Requested: the proposed destination, which the callback may replace.
    std::filesystem::path destination;
    // Finished: the saved file's path when the web view reports it, and the outcome.
    std::optional<std::filesystem::path> path;
    bool success = false;
};

// Callbacks run on the main thread. The navigation callbacks speak for the main frame only:
// frames inside the page load http, https and own content as a browser would (nothing is
// opened or reported for them) and nothing else.
struct WindowConfig {
    std::string label;
    std::string entry = "index.html"; // own-content page the window opens
    std::string title;
    double width = 800;
    double height = 600;
    double min_width = 0;
    double min_height = 0;
    std::string initialization_script; // top frame only, at document start
    // Pure; called for navigations of any frame. Unset: `on_navigation` is asked about every
    // navigation of every frame, and frames follow no rule of their own.
    std::function<NavigationVerdict(const std::string& url)> judge_navigation;
    // With a verdict: called for the main frame's navigations judged Divert (or Refuse), to act
    // on them. Without one: true lets the navigation go.
    std::function<bool(const std::string& url)> on_navigation;
    std::function<void(const std::string& url)> on_new_window; // the window is always refused
    std::function<void(const std::string& url, PageLoadStage stage)> on_page_load;
    std::function<bool(DownloadEvent& event)> on_download; // true: go ahead

    // Lets go of the callbacks (they may hold the application): the window then acts as one
    // built without them.
    void drop_callbacks() {
        judge_navigation = {};
        on_navigation = {};
        on_new_window = {};
        on_page_load = {};
        on_download = {};
    }
};

class Backend;

// A handle on a window and its web view. Thread: any; operations are carried out on the main
// thread (called from another thread they wait for it). Each fails when the window is gone.
class Window {
  public:
    Window(std::weak_ptr<Backend> backend, std::string label);
    const std::string& label() const { return label_; }

    std::expected<void, std::string> show() const;
    std::expected<void, std::string> hide() const;
    std::expected<void, std::string> unminimize() const;
    std::expected<void, std::string> set_focus() const;
    std::expected<bool, std::string> is_fullscreen() const;
    std::expected<void, std::string> set_fullscreen(bool on) const;
    std::expected<bool, std::string> is_visible() const;
    std::expected<bool, std::string> is_focused() const;
    std::expected<void, std::string> eval(std::string script) const;
    std::expected<void, std::string> set_zoom(double factor) const;
    std::expected<void, std::string> navigate(std::string url) const;
    std::expected<void, std::string> reload() const;
    std::expected<void, std::string> paste_as_plain_text() const;
    // The window's icon from an encoded image (PNG).
    std::expected<void, std::string> set_icon(const Bytes& png) const;

  private:
    std::weak_ptr<Backend> backend_;
    std::string label_;
};

} // namespace fw
