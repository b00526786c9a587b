// One web-view window: a GtkApplicationWindow holding a WebKitWebView, with its policies, page
// bridge, downloads and geometry tracking; and the shared web context with own content.
#pragma once

#include "backend_impl.hpp"

#include <framework/core/window.hpp>

namespace fw::gtk {

// A script message reply kept for a later answer. Thread: main (created, answered and
// released there).
struct HeldReply {
    WebKitScriptMessageReply* reply;
    // The JavaScript context WebKit gave the message in: the answer's value is made in it, as
    // WebKit serializes it from there (a context of our own corrupts WebKit's heap in time).
    JSCContext* context;
    HeldReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~HeldReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;
};

// Thread: main. Owned by the backend's window table; removed when GTK destroys the window.
struct WebWindow {
    GtkBackend::Impl* owner = nullptr;
    std::string label;
    WindowConfig config;
    GtkWindow* window = nullptr;                 // owned by GTK (the application keeps it alive)
    WebKitWebView* view = nullptr;               // child of `window`
    WebKitUserContentManager* content = nullptr; // owned by `view`

    // The top frame's committed URL and a counter bumped at every commit: answers tagged with
    // an older generation belong to a page that is gone.
    std::string committed_url;
    std::uint64_t generation = 0;
    // The main frame's load under way: whether it was reported as started, and the URL the
    // policy refused at its response (its failure is then ours, and the policy acts on it).
    bool started_reported = false;
    std::string refused_url;

    // Replies the host dropped without answering. Releasing one would resolve the page's
    // promise with undefined, so they are kept until their page is gone.
    std::vector<std::unique_ptr<HeldReply>> abandoned;

    bool fullscreen = false;
    bool maximized = false;
    bool iconified = false;
    // The last size and position while neither maximized nor full screen.
    WindowGeometry normal;
};

// Builds the window and its web view on the backend's web context, restores its remembered
// state and shows it.
std::expected<std::unique_ptr<WebWindow>, std::string> build_window(GtkBackend::Impl& owner,
                                                                    WindowConfig config);
// Installs the bridge script and the window's own initialization script as user scripts.
void install_user_scripts(WebWindow& window, const std::string& bridge_script);
// The current geometry of a window for the window-state store.
WindowGeometry current_geometry(const WebWindow& window);
// Disconnects the window's handlers; called when GTK destroys it.
void detach_window(WebWindow& window);

// Creates the web context: data and cache folders under `data_dir`/webkit (nothing on disk when
// empty), the own-content scheme and the download hook.
glib::GObjectPtr<WebKitWebContext> create_web_context(GtkBackend::Impl& owner);

} // namespace fw::gtk
