// Web-view windows: building, policies, page load tracking, the page bridge and downloads.
#include "gtk_web_view.hpp"

#include "main_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fw::gtk {

namespace {

// --- The page bridge ----------------------------------------------------------------------

// What a reply callback carries: where the answer goes and for which page. The reply itself is
// released on the main thread however the callback ends (answered, dropped or never called).
// Thread: any.
class ReplyCarrier {
  public:
    ReplyCarrier(std::weak_ptr<GtkBackend::Impl> owner, std::thread::id main_thread,
                 std::string label, std::uint64_t generation, HeldReply* reply)
        : owner_(std::move(owner)), main_thread_(main_thread), label_(std::move(label)),
          generation_(generation), reply_(reply) {}
    ReplyCarrier(const ReplyCarrier&) = delete;
    ReplyCarrier& operator=(const ReplyCarrier&) = delete;

    ~ReplyCarrier() {
        HeldReply* reply = std::exchange(reply_, nullptr);
        if (reply == nullptr)
            return;
        run_on_main(
            main_thread_, [reply, owner = owner_, label = label_, generation = generation_] {
                std::unique_ptr<HeldReply> held(reply);
                auto impl = owner.lock();
                WebWindow* window = impl ? impl->find(label) : nullptr;
                if (window != nullptr && window->generation == generation)
                    window->abandoned.push_back(std::move(held)); // released when the page goes
            });
    }

    void answer(Answer result) {
        HeldReply* reply = std::exchange(reply_, nullptr);
        if (reply == nullptr)
            return; // answered already
        std::unique_ptr<HeldReply> held(reply);
        if (std::this_thread::get_id() == main_thread_) {
            deliver(*held, owner_, label_, generation_, result);
            return;
        }
        queue_on_main([held = std::shared_ptr<HeldReply>(std::move(held)), owner = owner_,
                       label = label_, generation = generation_, result = std::move(result)] {
            deliver(*held, owner, label, generation, result);
        });
    }

  private:
    // Main thread. The answer reaches the page that asked, or nobody.
    static void deliver(HeldReply& held, const std::weak_ptr<GtkBackend::Impl>& owner,
                        const std::string& label, std::uint64_t generation, const Answer& result) {
        auto impl = owner.lock();
        if (!impl)
            return;
        WebWindow* window = impl->find(label);
        // The page that asked is gone: its answer would resolve in the wrong document.
        if (window == nullptr || window->generation != generation)
            return;
        if (!result.ok) {
            webkit_script_message_reply_return_error_message(held.reply, result.text.c_str());
            return;
        }
        // Given with its length, an ASCII text (most JSON) becomes a JavaScript string in one
        // copy; from a C string JavaScriptCore widens every character to UTF-16 first.
        glib::GBytesPtr bytes(g_bytes_new_static(result.text.data(), result.text.size()));
        glib::GObjectPtr<JSCValue> value(
            jsc_value_new_string_from_bytes(held.context, bytes.get()));
        webkit_script_message_reply_return_value(held.reply, value.get());
    }

    std::weak_ptr<GtkBackend::Impl> owner_;
    std::thread::id main_thread_;
    std::string label_;
    std::uint64_t generation_;
    HeldReply* reply_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    if (value == nullptr || !jsc_value_is_string(value))
        return FALSE; // not from our script
    glib::GCharPtr body(jsc_value_to_string(value));
    BackendHost* host = window->owner->host;
    if (host == nullptr || body == nullptr)
        return FALSE;
    auto carrier = std::make_shared<ReplyCarrier>(
        window->owner->weak_from_this(), window->owner->main_thread, window->label,
        window->generation, new HeldReply(reply, jsc_value_get_context(value)));
    host->on_page_message(window->label, window->committed_url, body.get(),
                          [carrier](Answer result) { carrier->answer(std::move(result)); });
    return TRUE;
}

// --- Policies and page loads --------------------------------------------------------------

std::string request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// What a frame inside the page may load: the web and our own content, as in a browser tab.
bool frame_may_load(std::string_view url) {
    std::string_view scheme = url.substr(0, url.find(':'));
    for (std::string_view allowed : {"http", "https", "about", "data", "blob", kOwnScheme})
        if (scheme == allowed)
            return true;
    return false;
}

bool ask_navigation(WebWindow& window, const std::string& url) {
    return !window.config.on_navigation || window.config.on_navigation(url);
}

// WebKit (2.50) does not tell which frame a navigation action is for. Without a verdict of its
// own, a window asks `on_navigation` about every navigation of every frame. With one, a
// navigation that the main frame's verdict and the frame rule treat alike is decided at once,
// and one that they treat apart:
//  - made by the user's click (a user gesture) is the main frame's, as it has always been taken:
//    `on_navigation` acts now. Letting it start and deciding later would cancel the page's
//    requests in flight, which WebKit stops when a main-frame load starts.
//  - made without one (an iframe loading, a script) goes ahead when a frame may load it and is
//    settled at the response of the main frame's document (`decide_response`); what a frame may
//    not load is refused, so nothing opens outside without a click (browsers, too, launch an
//    external handler only on a user gesture).
void decide_navigation(WebWindow& window, WebKitPolicyDecision* decision,
                       WebKitNavigationAction* action) {
    std::string url = request_uri(action);
    bool go = false;
    if (!window.config.judge_navigation) {
        go = ask_navigation(window, url);
    } else if (window.config.judge_navigation(url) == NavigationVerdict::Divert &&
               webkit_navigation_action_is_user_gesture(action)) {
        webkit_policy_decision_ignore(decision);
        (void)ask_navigation(window, url);
        return;
    } else {
        go = frame_may_load(url);
    }
    if (go)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
}

// Answers TRUE when it decided; FALSE leaves WebKit's own choice (show or download).
gboolean decide_response(WebWindow& window, WebKitResponsePolicyDecision* decision) {
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    std::string url = uri != nullptr ? uri : "";
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        if (frame_may_load(url))
            return FALSE;
        webkit_policy_decision_ignore(policy);
        return TRUE;
    }
    if (window.config.judge_navigation &&
        window.config.judge_navigation(url) != NavigationVerdict::Allow) {
        // Acted on once the load has failed: acting now (an event to the page, say) would race
        // with WebKit stopping the page's requests as it cancels this load.
        window.refused_url = url;
        webkit_policy_decision_ignore(policy);
        return TRUE;
    }
    window.started_reported = true;
    if (window.config.on_page_load)
        window.config.on_page_load(url, PageLoadStage::Started);
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        decide_navigation(*window, decision,
                          webkit_navigation_policy_decision_get_navigation_action(
                              WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        std::string url = request_uri(webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        if (window->config.on_new_window)
            window->config.on_new_window(url);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return decide_response(*window, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    return FALSE;
}

// window.open() skips the policy and asks for a new view directly: never give one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    if (window->config.on_new_window)
        window->config.on_new_window(request_uri(action));
    return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    const gchar* current = webkit_web_view_get_uri(view);
    std::string current_url = current != nullptr ? current : "";
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        // The page is reported as started at its response, where its address is known for sure.
        window->started_reported = false;
        window->refused_url.clear();
        break;
    case WEBKIT_LOAD_COMMITTED:
        window->committed_url = current_url;
        ++window->generation;
        window->abandoned.clear();
        if (window->owner->host != nullptr)
            window->owner->host->on_page_committed(window->label);
        break;
    case WEBKIT_LOAD_FINISHED:
        if (window->config.on_page_load)
            window->config.on_page_load(current_url, PageLoadStage::Finished);
        break;
    default:
        break;
    }
}

// The main frame's load failed. Answers TRUE when WebKit should show no error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                        gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    std::string url = failing_uri != nullptr ? failing_uri : "";
    if (!window->refused_url.empty()) {
        (void)ask_navigation(*window, std::exchange(window->refused_url, {}));
        return TRUE;
    }
    // A navigation the main frame's verdict would not let go, that failed before its response
    // (its server did not answer, say): the policy decides what opens.
    if (window->config.judge_navigation &&
        window->config.judge_navigation(url) != NavigationVerdict::Allow) {
        (void)ask_navigation(*window, url);
        return TRUE;
    }
    if (!std::exchange(window->started_reported, true) && window->config.on_page_load)
        window->config.on_page_load(url, PageLoadStage::Started);
    return FALSE;
}

// --- Window events ------------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    GtkBackend::Impl* owner = window->owner;
    std::string label = window->label;
    bool prevented = owner->host != nullptr && owner->host->on_close_requested(label);
    // The handler may have hidden or changed the window: remember what it looks like now.
    if (WebWindow* still = owner->find(label))
        owner->remember_window(*still);
    return prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    window->owner->forget_window(window);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    GdkWindowState state = event->new_window_state;
    window->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    window->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->iconified = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    if (!window->maximized && !window->fullscreen) {
        gtk_window_get_size(window->window, &window->normal.width, &window->normal.height);
        gtk_window_get_position(window->window, &window->normal.x, &window->normal.y);
        window->normal.has_position = true;
    }
    return FALSE;
}

// --- Own content --------------------------------------------------------------------------

// The request URL's path, still percent-encoded.
std::string encoded_path(const gchar* uri) {
    GError* raw_error = nullptr;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, &raw_error);
    glib::GErrorPtr error(raw_error);
    if (parsed == nullptr)
        return "/";
    std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    return path.empty() ? "/" : path;
}

void on_own_content(WebKitURISchemeRequest* request, gpointer data) {
    auto* owner = static_cast<GtkBackend::Impl*>(data);
    std::string path = encoded_path(webkit_uri_scheme_request_get_uri(request));
    std::expected<ResolvedAsset, std::string> asset =
        owner->host != nullptr ? owner->host->on_asset_request(path)
                               : std::unexpected(std::string("asset not found: ").append(path));
    if (!asset) {
        glib::GErrorPtr error(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The body moves into the GBytes: WebKit reads it in place and frees it when done.
    auto* body = new Bytes(std::move(asset->bytes));
    glib::GBytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer held) { delete static_cast<Bytes*>(held); }, body));
    glib::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    glib::GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
    // The media type is also a real header: a page's fetch() reads it from the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", asset->mime_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes it
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- Downloads ----------------------------------------------------------------------------

// Thread: main. Attached to the WebKitDownload and freed with it.
struct DownloadState {
    std::weak_ptr<GtkBackend::Impl> owner;
    std::string label;
    std::string url;
    std::filesystem::path destination;
    bool failed = false;
    bool reported = false;
};

WebWindow* download_window(const DownloadState& state) {
    auto owner = state.owner.lock();
    return owner ? owner->find(state.label) : nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    const char* home = std::getenv("HOME");
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Requested;
    event.url = state->url;
    event.destination =
        std::filesystem::path(home != nullptr ? home : "") / "Downloads" /
        std::filesystem::path(suggested != nullptr ? suggested : "download").filename();
    WebWindow* window = download_window(*state);
    bool proceed =
        window == nullptr || !window->config.on_download || window->config.on_download(event);
    if (!proceed) {
        state->reported = true; // a refused download is not reported as finished
        webkit_download_cancel(download);
        return TRUE;
    }
    state->destination = event.destination;
    webkit_download_set_destination(download, event.destination.c_str());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadState*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (state->reported)
        return;
    state->reported = true;
    WebWindow* window = download_window(*state);
    if (window == nullptr || !window->config.on_download)
        return;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Finished;
    event.url = state->url;
    if (const gchar* saved = webkit_download_get_destination(download)) {
        glib::GCharPtr path(g_str_has_prefix(saved, "file:")
                                ? g_filename_from_uri(saved, nullptr, nullptr)
                                : g_strdup(saved));
        if (path)
            event.path = std::filesystem::path(path.get());
    }
    event.success = !state->failed;
    window->config.on_download(event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* owner = static_cast<GtkBackend::Impl*>(data);
    WebWindow* window = owner->find_by_view(webkit_download_get_web_view(download));
    if (window == nullptr)
        return; // not from one of our windows: WebKit's defaults
    auto* state = new DownloadState{owner->weak_from_this(), window->label, "", {}, false, false};
    if (WebKitURIRequest* request = webkit_download_get_request(download))
        if (const gchar* uri = webkit_uri_request_get_uri(request))
            state->url = uri;
    g_object_set_data_full(G_OBJECT(download), "orvane-download-state", state,
                           [](gpointer held) { delete static_cast<DownloadState*>(held); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
}

void restore_geometry(WebWindow& window) {
    if (!window.owner->window_state)
        return;
    std::optional<WindowGeometry> saved = window.owner->window_state->get(window.label);
    if (!saved)
        return;
    int width = std::max(saved->width, static_cast<int>(window.config.min_width));
    int height = std::max(saved->height, static_cast<int>(window.config.min_height));
    gtk_window_set_default_size(window.window, width, height);
    if (saved->has_position)
        gtk_window_move(window.window, saved->x, saved->y);
    gtk_window_set_decorated(window.window, saved->decorated);
    if (saved->maximized)
        gtk_window_maximize(window.window);
    if (saved->fullscreen)
        gtk_window_fullscreen(window.window);
    window.normal = *saved;
    window.normal.width = width;
    window.normal.height = height;
}

} // namespace

void install_user_scripts(WebWindow& window, const std::string& bridge_script) {
    webkit_user_content_manager_remove_all_scripts(window.content);
    for (const std::string* source : std::initializer_list<const std::string*>{
             &bridge_script, &window.config.initialization_script}) {
        if (source->empty())
            continue;
        WebKitUserScript* script =
            webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(window.content, script);
        webkit_user_script_unref(script);
    }
}

WindowGeometry current_geometry(const WebWindow& window) {
    WindowGeometry geometry = window.normal;
    if (!window.maximized && !window.fullscreen &&
        gtk_widget_get_realized(GTK_WIDGET(window.window))) {
        gtk_window_get_size(window.window, &geometry.width, &geometry.height);
        if (gtk_widget_get_visible(GTK_WIDGET(window.window))) {
            gtk_window_get_position(window.window, &geometry.x, &geometry.y);
            geometry.has_position = true;
        }
    }
    if (geometry.width <= 0 || geometry.height <= 0) {
        gtk_window_get_default_size(window.window, &geometry.width, &geometry.height);
        if (geometry.width <= 0)
            geometry.width = static_cast<int>(window.config.width);
        if (geometry.height <= 0)
            geometry.height = static_cast<int>(window.config.height);
    }
    geometry.maximized = window.maximized;
    geometry.fullscreen = window.fullscreen;
    geometry.visible = gtk_widget_get_visible(GTK_WIDGET(window.window));
    geometry.decorated = gtk_window_get_decorated(window.window);
    return geometry;
}

void detach_window(WebWindow& window) {
    if (window.content != nullptr) {
        g_signal_handlers_disconnect_by_data(window.content, &window);
        webkit_user_content_manager_unregister_script_message_handler(window.content,
                                                                      kBridgeHandler);
    }
    if (window.view != nullptr)
        g_signal_handlers_disconnect_by_data(window.view, &window);
    if (window.window != nullptr)
        g_signal_handlers_disconnect_by_data(window.window, &window);
}

std::expected<std::unique_ptr<WebWindow>, std::string> build_window(GtkBackend::Impl& owner,
                                                                    WindowConfig config) {
    if (owner.app == nullptr)
        return std::unexpected(std::string("the application is not running"));
    auto window = std::make_unique<WebWindow>();
    window->owner = &owner;
    window->label = config.label;
    window->config = std::move(config);
    const WindowConfig& cfg = window->config;

    window->window = GTK_WINDOW(gtk_application_window_new(owner.app.get()));
    gtk_window_set_title(window->window, cfg.title.c_str());
    gtk_window_set_default_size(window->window, static_cast<int>(cfg.width),
                                static_cast<int>(cfg.height));
    if (cfg.min_width > 0 || cfg.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(cfg.min_width);
        hints.min_height = static_cast<int>(cfg.min_height);
        gtk_window_set_geometry_hints(window->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    glib::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                           kBridgeHandler, nullptr);
    window->content = content.get();
    g_signal_connect(content.get(), kBridgeSignal, G_CALLBACK(on_script_message), window.get());
    install_user_scripts(*window, owner.bridge_script);

    window->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", owner.context(),
                                     "user-content-manager", content.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
    g_signal_connect(window->view, "create", G_CALLBACK(on_create), window.get());
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
    g_signal_connect(window->view, "load-failed", G_CALLBACK(on_load_failed), window.get());
    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), window.get());
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window.get());
    g_signal_connect(window->window, "window-state-event", G_CALLBACK(on_window_state),
                     window.get());
    g_signal_connect(window->window, "configure-event", G_CALLBACK(on_configure), window.get());

    restore_geometry(*window);
    std::string entry = window->config.entry;
    while (!entry.empty() && entry.front() == '/')
        entry.erase(0, 1);
    std::string start_url = kOwnOrigin;
    start_url.append("/").append(entry);
    // Loading first starts the web process, which then gets going while GTK realizes and draws
    // the window with its menu bar.
    webkit_web_view_load_uri(window->view, start_url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window->window));
    return window;
}

glib::GObjectPtr<WebKitWebContext> create_web_context(GtkBackend::Impl& owner) {
    glib::GObjectPtr<WebKitWebsiteDataManager> data;
    if (owner.options.data_dir.empty()) {
        data.reset(webkit_website_data_manager_new_ephemeral());
    } else {
        std::filesystem::path base = owner.options.data_dir / "webkit";
        data.reset(webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                                   "base-cache-directory", (base / "cache").c_str(),
                                                   nullptr));
    }
    glib::GObjectPtr<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data.get()));
    webkit_web_context_register_uri_scheme(context.get(), kOwnScheme, on_own_content, &owner,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kOwnScheme);
    g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), &owner);
    return context;
}

} // namespace fw::gtk
