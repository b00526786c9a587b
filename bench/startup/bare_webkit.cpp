// The bare WebKitGTK baseline: one window, one web view, the test page from a custom scheme and
// a script message handler with reply that answers at once (a given text, or null). No
// framework, no gate.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Set from argv[1] before the main loop starts; serve reads every requested file beneath it.
std::string web_dir;

// Handles the "app" scheme: an empty or "/" path becomes /index.html, and the file is read whole.
// A file that cannot be opened finishes the request with G_IO_ERROR_NOT_FOUND.
void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    // The request path starts with "/", so it is appended to web_dir as it is.
    std::ifstream in(web_dir + path, std::ios::binary);
    if (!in) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::stringstream body;
    body << in.rdbuf();
    std::string text = body.str();
    // g_bytes_new copies the text, so the local string may go out of scope. The local references
    // are dropped once finish has handed the stream to WebKit.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The type comes from the suffix alone, and any other file is served as JSON; for example
    // "/style.css" is sent as application/json.
    const char* type = path.ends_with(".html") ? "text/html"
                       : path.ends_with(".js") ? "text/javascript"
                                               : "application/json";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text.size()), type);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The text "held" last kept, answered verbatim by "large".
std::string held = "null";

// "hold" keeps its argument's "text" and answers null, "large" answers the held text; every
// other command answers null.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    // The page sends JSON.stringify({cmd, args}), which puts "cmd" first with no spaces, so a
    // substring match finds the command. "large" is checked first, so a message that matches both
    // answers the held text.
    JSCContext* context = jsc_value_get_context(value);
    char* body = jsc_value_to_string(value);
    const std::string_view text = body != nullptr ? body : "";
    const char* answer = "null";
    if (text.find(R"("cmd":"large")") != std::string_view::npos) {
        answer = held.c_str();
    } else if (text.find(R"("cmd":"hold")") != std::string_view::npos) {
        // Only "hold" parses the body, to take args.text.
        JSCValue* message = jsc_value_new_from_json(context, body);
        JSCValue* args = jsc_value_object_get_property(message, "args");
        JSCValue* kept = jsc_value_object_get_property(args, "text");
        char* kept_text = jsc_value_to_string(kept);
        held = kept_text != nullptr ? kept_text : "null";
        g_free(kept_text);
        g_object_unref(kept);
        g_object_unref(args);
        g_object_unref(message);
    }
    // The answer is sent as a JS string, and the page's invoke applies JSON.parse to it, so "null"
    // arrives as null and held text must be JSON text.
    JSCValue* reply_value = jsc_value_new_string(context, answer);
    // Freed only after `text`, which views into body, is no longer used.
    g_free(body);
    webkit_script_message_reply_return_value(reply, reply_value);
    g_object_unref(reply_value);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    // The web folder argument is required; without it the program exits with status 2.
    if (argc < 2)
        return 2;
    web_dir = argv[1];
    // An unset ORVANE_API injects an empty api string.
    const char* api = std::getenv("ORVANE_API");
    gtk_init(&argc, &argv);
    // An ephemeral context keeps no website data on disk, so every launch starts fresh.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), "app");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name "orvane" must match the signal detail below and
    // window.webkit.messageHandlers.orvane in the injected script.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvane",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(on_message),
                     nullptr);
    std::string script =
        std::string("window.__ORVANE_DESKTOP__ = Object.freeze({api: \"") + (api ? api : "") +
        "\"}); window.__ORVANE_IPC__ = Object.freeze({invoke: (cmd, args) => "
        "window.webkit.messageHandlers.orvane.postMessage(JSON.stringify({cmd, args}))"
        ".then(JSON.parse)});";
    // Injected into the top frame at document start, so the globals exist before the page's own
    // scripts run.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    // Closing the window ends gtk_main, and main then returns 0.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_main();
    return 0;
}
