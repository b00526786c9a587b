// The GTK backend: the unique application and its loop, restart, and the window operations.
#include "gtk_menu.hpp"
#include "gtk_web_view.hpp"
#include "main_thread.hpp"

#include <framework/base/log.hpp>
#include <framework/gtk/gtk_backend.hpp>

#include <unistd.h>

namespace fw::gtk {

using gtk::WebWindow;

namespace {

// Copies the launch's arguments into owned strings, turning a null entry into an empty string so
// the result always has argc elements. GStrvPtr frees the GLib array when the function returns.
std::vector<std::string> command_line_arguments(GApplicationCommandLine* command_line) {
    int argc = 0;
    glib::GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv.get()[i] != nullptr ? argv.get()[i] : "");
    return args;
}

// Handler for "command-line". The first call in a process is that process's own launch. Any later
// call is a launch that another process forwarded to this one while it is the primary instance.
// The returned 0 becomes the forwarding process's exit status.
int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
    auto* impl = static_cast<GtkBackend::Impl*>(data);
    std::vector<std::string> args = command_line_arguments(command_line);
    if (!impl->launched) {
        // This process's own launch: the loop is ready for the set-up hook.
        impl->launched = true;
        // Kept for launch_arguments(); it stays empty until this branch has run.
        impl->launch_argv = std::move(args);
        // held makes sure the hold is taken at most once for this Impl.
        if (!impl->held) {
            g_application_hold(app); // live until quit, with or without a visible window
            impl->held = true;
        }
        // host is null before set_host() and after detach_host(), so every host call in this file
        // is guarded this way.
        if (impl->host != nullptr)
            impl->host->on_ready();
        return 0;
    }
    // The forwarding process's working directory goes to the host; it is an empty string when GLib
    // reports none.
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (impl->host != nullptr)
        impl->host->on_second_instance(std::move(args), cwd != nullptr ? cwd : "");
    return 0; // the second process ends at once with success
}

// Handler for "shutdown": window geometry is saved before the host hears of the exit, while the
// windows still exist.
void on_shutdown(GApplication*, gpointer data) {
    auto* impl = static_cast<GtkBackend::Impl*>(data);
    impl->remember_all_windows();
    if (impl->host != nullptr)
        impl->host->on_exit();
}

// Gives up the unique name before the process image is replaced, so the new image becomes the
// primary instance instead of handing its launch to a process that is going away.
void release_bus_name(GApplication* app) {
    // There is nothing to release without a bus connection or an application id, for example when
    // the identifier was invalid and the application was created with a null id.
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const gchar* id = g_application_get_application_id(app);
    if (bus == nullptr || id == nullptr)
        return;
    // The call waits at most 2000 ms. Its reply carries nothing this code uses and is only
    // unreffed.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply != nullptr)
        g_variant_unref(reply);
    // Flushing makes the release leave this process before execv() replaces the image.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// Runs the application's loop over `argv`; in a launch whose instance is remote, this hands
// the command line over and answers the running instance's status.
int run_application(GApplication* app, const std::vector<std::string>& argv) {
    // g_application_run() takes a mutable, null-terminated char* array. These pointers borrow from
    // argv, which outlives the call.
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    // The count excludes the terminating null, so three arguments give argc 3 over a four-slot
    // array.
    return g_application_run(app, static_cast<int>(argv.size()), raw.data());
}

// Shared error text for every window operation whose label matches no window.
std::string not_found(const std::string& label) {
    return "window `" + label + "` not found";
}

} // namespace

// --- Impl -----------------------------------------------------------------------------------

GtkBackend::Impl::Impl(GtkBackendOptions opts)
    : options(std::move(opts)), main_thread(std::this_thread::get_id()) {
    // An invalid identifier makes id null, so the application is created without an id and the
    // program name is left unchanged.
    const char* id = g_application_id_is_valid(options.identifier.c_str())
                         ? options.identifier.c_str()
                         : nullptr;
    // The windows' class is the identifier, as the .desktop file named after it says
    // (StartupWMClass): docks match the windows to their entry and badge by it.
    if (id != nullptr)
        g_set_prgname(id);
    // With G_APPLICATION_HANDLES_COMMAND_LINE, both local launches and forwarded ones reach
    // on_command_line.
    app.reset(gtk_application_new(id, G_APPLICATION_HANDLES_COMMAND_LINE));
    // The handlers receive this Impl as user data. The destructor disconnects them before
    // releasing app, so they never run against a destroyed Impl.
    g_signal_connect(app.get(), "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(app.get(), "shutdown", G_CALLBACK(on_shutdown), this);
    // "startup" runs in the primary once GTK is initialised. A menu handed to set_menu() before
    // then is built here.
    g_signal_connect(app.get(), "startup",
                     G_CALLBACK(+[](GApplication* application, gpointer data) {
                         // GTK has just set the class from the program name, capitalised.
                         if (const char* own = g_application_get_application_id(application))
                             gdk_set_program_class(own);
                         auto* self = static_cast<Impl*>(data);
                         if (!self->pending_menu)
                             return;
                         // The menu is moved out and the optional cleared before building, so
                         // pending_menu is empty afterwards whether or not the build succeeds.
                         auto waiting = std::move(*self->pending_menu);
                         self->pending_menu.reset();
                         if (!self->menu)
                             self->menu = std::make_unique<gtk::MenuBar>(*self);
                         // There is no caller to hand a build error to at start-up, so it is only
                         // logged.
                         if (auto built = self->menu->build(waiting); !built)
                             log::write("menu: " + built.error());
                     }),
                     this);
    // With the error_code overload, a failure leaves program_path empty instead of throwing, and
    // run() then falls back to "/proc/self/exe".
    std::error_code error;
    program_path = std::filesystem::read_symlink("/proc/self/exe", error);
}

// The windows are moved out and the map emptied before any widget is destroyed, so any lookup made
// while a window is being torn down finds no entry.
GtkBackend::Impl::~Impl() {
    auto doomed = std::move(windows);
    windows.clear();
    for (auto& [label, window] : doomed) {
        gtk::detach_window(*window);
        gtk_widget_destroy(GTK_WIDGET(window->window));
    }
    // The menu goes first while app still exists, because MenuBar::clear() removes its actions and
    // accelerators from app.
    menu.reset();
    if (app)
        g_signal_handlers_disconnect_by_data(app.get(), this);
    app.reset();
    web_context.reset();
}

// The web context is created on first use and the same one is returned on every later call.
WebKitWebContext* GtkBackend::Impl::context() {
    if (!web_context)
        web_context = gtk::create_web_context(*this);
    return web_context.get();
}

// Returns a non-owning pointer. It stays valid only while the entry remains in windows.
WebWindow* GtkBackend::Impl::find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

// Linear scan that returns the first window whose web view matches, or null.
WebWindow* GtkBackend::Impl::find_by_view(WebKitWebView* view) const {
    for (const auto& [label, window] : windows)
        if (window->view == view)
            return window.get();
    return nullptr;
}

// Linear scan over the windows for the one wrapping this GtkWindow; a window not created here
// gives null.
WebWindow* GtkBackend::Impl::find_by_window(GtkWindow* gtk_window) const {
    for (const auto& [label, window] : windows)
        if (window->window == gtk_window)
            return window.get();
    return nullptr;
}

// Prefers the application's active window. Otherwise it returns the first window in the
// container's iteration order, and null when there are no windows.
WebWindow* GtkBackend::Impl::focused_window() const {
    if (app) {
        if (WebWindow* active = find_by_window(gtk_application_get_active_window(app.get())))
            return active;
    }
    return windows.empty() ? nullptr : windows.begin()->second.get();
}

// Does nothing until enable_window_state() has been called. Each call writes the state file once,
// and a failed save is only logged.
void GtkBackend::Impl::remember_window(WebWindow& window) {
    if (!window_state)
        return;
    window_state->put(window.label, gtk::current_geometry(window));
    if (auto saved = window_state->save(); !saved)
        log::write("window state: " + saved.error());
}

// Records every window and then saves once, rather than once per window as remember_window()
// would.
void GtkBackend::Impl::remember_all_windows() {
    if (!window_state || windows.empty())
        return;
    for (auto& [label, window] : windows)
        window_state->put(label, gtk::current_geometry(*window));
    if (auto saved = window_state->save(); !saved)
        log::write("window state: " + saved.error());
}

// The window is detached before its entry is erased. A pointer that is not in the map is still
// detached, but nothing is erased.
void GtkBackend::Impl::forget_window(WebWindow* window) {
    gtk::detach_window(*window);
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if (it->second.get() == window) {
            windows.erase(it);
            return;
        }
    }
}

// --- GtkBackend -----------------------------------------------------------------------------

GtkBackend::GtkBackend(GtkBackendOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

GtkBackend::~GtkBackend() = default;

// Empty until on_command_line has handled this process's own launch.
const std::vector<std::string>& GtkBackend::launch_arguments() const {
    return impl_->launch_argv;
}

void GtkBackend::set_host(BackendHost* host) {
    impl_->host = host;
}

// Clears the host and the callbacks each window's config holds, so later window events reach no
// host code.
void GtkBackend::detach_host() {
    impl_->host = nullptr;
    for (auto& [label, window] : impl_->windows)
        window->config.drop_callbacks();
}

// These values are read later, for example by the About dialog and the default About and Quit
// labels when a menu is built.
void GtkBackend::set_details(std::filesystem::path data_dir, std::string product_name,
                             std::string version) {
    impl_->options.data_dir = std::move(data_dir);
    impl_->options.product_name = std::move(product_name);
    impl_->options.version = std::move(version);
}

// Registering decides whether this process is the primary instance. When the primary is another
// process, running the application forwards this command line to it, and that instance's answer
// becomes the exit status. A primary gets a default-constructed claim.
InstanceClaim GtkBackend::claim_instance(const std::vector<std::string>& argv) {
    GApplication* app = G_APPLICATION(impl_->app.get());
    // The primary registers here, and GTK starts up; run() later finds it registered and goes
    // straight to this launch's own command line.
    GError* raw_error = nullptr;
    // Registration failure is reported as a non-primary claim with status 1, so the caller does
    // not go on to run().
    const bool registered = g_application_register(app, nullptr, &raw_error) != FALSE;
    glib::GErrorPtr error(raw_error);
    if (!registered) {
        // What the loop itself would have reported, with its status.
        log::write("Failed to register: " + glib::message_of(error));
        return {.primary = false, .exit_status = 1};
    }
    if (!g_application_get_is_remote(app))
        return {};
    return {.primary = false, .exit_status = run_application(app, argv)};
}

int GtkBackend::run(const std::vector<std::string>& argv) {
    // run_argv keeps the arguments of the run that is under way.
    impl_->run_argv = argv;
    int status = run_application(G_APPLICATION(impl_->app.get()), argv);
    // launched is set only by this process's own command line; if it is still false, the loop only
    // forwarded the launch.
    if (!impl_->launched)
        return status; // a second launch: the primary's answer
    // A restart with an empty argv is not re-executed; run() then returns exit_status like a
    // normal quit.
    if (impl_->restart_requested && !argv.empty()) {
        release_bus_name(G_APPLICATION(impl_->app.get()));
        // Flushes every stdio output stream, because execv() discards buffered output along with
        // the image.
        std::fflush(nullptr);
        std::vector<char*> again;
        again.reserve(argv.size() + 1);
        for (const std::string& arg : argv)
            again.push_back(const_cast<char*>(arg.c_str()));
        again.push_back(nullptr);
        std::string program =
            impl_->program_path.empty() ? "/proc/self/exe" : impl_->program_path.string();
        ::execv(program.c_str(), again.data());
        log::write(std::string("restart failed: ") + g_strerror(errno));
        return 1;
    }
    return impl_->exit_status;
}

void GtkBackend::quit(int status) {
    // Stored before quitting so that run() returns it once the loop ends.
    impl_->exit_status = status;
    if (impl_->app)
        g_application_quit(G_APPLICATION(impl_->app.get()));
}

void GtkBackend::post(std::function<void()> work) {
    gtk::queue_on_main(std::move(work));
}

// main_thread is the thread that constructed the Impl.
bool GtkBackend::is_main_thread() const {
    return std::this_thread::get_id() == impl_->main_thread;
}

// quit(0) ends the loop. run() then sees restart_requested and re-executes the program with the
// same arguments.
void GtkBackend::restart() {
    impl_->restart_requested = true;
    quit(0);
}

void GtkBackend::set_bridge_script(std::string script) {
    // Stored for later use, then installed into every window that already exists.
    impl_->bridge_script = std::move(script);
    for (auto& [label, window] : impl_->windows)
        gtk::install_user_scripts(*window, impl_->bridge_script);
}

void GtkBackend::set_default_icon(const RawImage& icon) {
    // Four bytes per RGBA pixel. A 16×16 icon has rows of 64 bytes and needs exactly 1024 bytes;
    // any other size is ignored.
    const std::size_t row = static_cast<std::size_t>(icon.width) * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != row * icon.height)
        return; // no icon, or not the pixels it claims to be
    // The pixels are constant data of the program: GTK reads them in place.
    glib::GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    // 8 bits per sample with alpha, and a rowstride equal to the packed row width computed above.
    glib::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(row)));
    gtk_window_set_default_icon(pixbuf.get());
}

// Empty and duplicate labels are rejected before build_window(), so no widget is built for a label
// that cannot be stored.
std::expected<void, std::string> GtkBackend::create_window(WindowConfig config) {
    if (config.label.empty())
        return std::unexpected(std::string("a window needs a label"));
    if (impl_->windows.contains(config.label))
        return std::unexpected("a window labelled `" + config.label + "` already exists");
    auto window = gtk::build_window(*impl_, std::move(config));
    if (!window)
        return std::unexpected(window.error());
    // The label is copied out before the window is moved into the map, which then owns it.
    std::string label = (*window)->label;
    impl_->windows.emplace(label, std::move(*window));
    return {};
}

bool GtkBackend::has_window(const std::string& label) const {
    return impl_->find(label) != nullptr;
}

std::vector<std::string> GtkBackend::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : impl_->windows)
        labels.push_back(label);
    return labels;
}

// Declares a local named window and returns a not-found error from the enclosing function when the
// label is unknown. It is only usable in functions returning std::expected with a string error.
#define FIND_WINDOW_OR_FAIL(label)                                                                 \
    WebWindow* window = impl_->find(label);                                                        \
    if (window == nullptr)                                                                         \
    return std::unexpected(not_found(label))

std::expected<void, std::string> GtkBackend::show(const std::string& label) {
    FIND_WINDOW_OR_FAIL(label);
    gtk_widget_show(GTK_WIDGET(window->window));
    return {};
}

std::expected<void, std::string> GtkBackend::hide(const std::string& label) {
    FIND_WINDOW_OR_FAIL(label);
    // A window that is already hidden keeps its last recorded position, which is still saved
    // below.
    if (gtk_widget_get_visible(GTK_WIDGET(window->window))) {
        // Take the position while the window is still mapped.
        if (!window->maximized && !window->fullscreen) {
            gtk_window_get_position(window->window, &window->normal.x, &window->normal.y);
            window->normal.has_position = true;
        }
        gtk_widget_hide(GTK_WIDGET(window->window));
    }
    // State is saved even when the window was already hidden.
    impl_->remember_window(*window);
    return {};
}

std::expected<void, std::string> GtkBackend::unminimize(const std::string& label) {
    FIND_WINDOW_OR_FAIL(label);
    gtk_window_deiconify(window->window);
    return {};
}

std::expected<void, std::string> GtkBackend::set_focus(const std::string& label) {
    FIND_WINDOW_OR_FAIL(label);
    gtk_window_present(window->window);
    return {};
}

std::expected<bool, std::string> GtkBackend::is_fullscreen(const std::string& label) {
    FIND_WINDOW_OR_FAIL(label);
    // Answers from the window's own fullscreen flag rather than querying GTK.
    return window->fullscreen;
}

std::expected<void, std::string> GtkBackend::set_fullscreen(const std::string& label, bool on) {
    FIND_WINDOW_OR_FAIL(label);
    if (on)
        gtk_window_fullscreen(window->window);
    else
        gtk_window_unfullscreen(window->window);
    return {};
}

std::expected<bool, std::string> GtkBackend::is_visible(const std::string& label) {
    FIND_WINDOW_OR_FAIL(label);
    return gtk_widget_get_visible(GTK_WIDGET(window->window)) != FALSE;
}

std::expected<bool, std::string> GtkBackend::is_focused(const std::string& label) {
    FIND_WINDOW_OR_FAIL(label);
    return gtk_window_is_active(window->window) != FALSE;
}

// The script runs without a callback, so neither its errors nor its result reach the caller.
std::expected<void, std::string> GtkBackend::eval(const std::string& label,
                                                  const std::string& script) {
    FIND_WINDOW_OR_FAIL(label);
    // A block keeps the script's declarations to itself; "void 0" keeps its value (a node, a
    // promise) from being sent back.
    std::string wrapped = "{\n" + script + "\n}\nvoid 0;";
    webkit_web_view_evaluate_javascript(window->view, wrapped.c_str(),
                                        static_cast<gssize>(wrapped.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

std::expected<void, std::string> GtkBackend::set_zoom(const std::string& label, double factor) {
    FIND_WINDOW_OR_FAIL(label);
    // Written as !(factor > 0) so that NaN, which fails every comparison, is rejected along with 0
    // and negative values.
    if (!(factor > 0))
        return std::unexpected("invalid zoom factor " + std::to_string(factor));
    webkit_web_view_set_zoom_level(window->view, factor);
    return {};
}

std::expected<void, std::string> GtkBackend::navigate(const std::string& label,
                                                      const std::string& url) {
    FIND_WINDOW_OR_FAIL(label);
    webkit_web_view_load_uri(window->view, url.c_str());
    return {};
}

std::expected<void, std::string> GtkBackend::reload(const std::string& label) {
    FIND_WINDOW_OR_FAIL(label);
    webkit_web_view_reload(window->view);
    return {};
}

std::expected<void, std::string> GtkBackend::paste_as_plain_text(const std::string& label) {
    FIND_WINDOW_OR_FAIL(label);
    webkit_web_view_execute_editing_command(window->view,
                                            WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT);
    return {};
}

std::expected<void, std::string> GtkBackend::set_icon(const std::string& label, const Bytes& png) {
    FIND_WINDOW_OR_FAIL(label);
    // Named type: sniffing the format needs the MIME database, which a bare session may lack.
    glib::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return std::unexpected(std::string("PNG images are not supported here"));
    GError* raw_error = nullptr;
    // close() is always called to finish the loader. If the write already failed, a null error
    // pointer is passed so the first error is the one reported.
    bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) != FALSE;
    ok = (gdk_pixbuf_loader_close(loader.get(), ok ? &raw_error : nullptr) != FALSE) && ok;
    glib::GErrorPtr error(raw_error);
    // The pixbuf belongs to the loader; a null here means no image was decoded.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!ok || pixbuf == nullptr)
        return std::unexpected("invalid icon image: " +
                               std::string(error ? error->message : "no image"));
    gtk_window_set_icon(window->window, pixbuf);
    return {};
}

#undef FIND_WINDOW_OR_FAIL

// State stays enabled even if loading fails; the failure is only logged.
void GtkBackend::enable_window_state(std::filesystem::path file) {
    impl_->window_state.emplace(std::move(file));
    if (auto loaded = impl_->window_state->load(); !loaded)
        log::write("window state: " + loaded.error());
}

// gdk_display_get_default() is null until GTK is initialised. Repeated calls before then keep only
// the most recent menu.
std::expected<void, std::string> GtkBackend::set_menu(const Menu& menu) {
    // Menus and accelerators need GTK started; before that the menu waits for start-up.
    if (gdk_display_get_default() == nullptr) {
        impl_->pending_menu = menu;
        return {};
    }
    if (!impl_->menu)
        impl_->menu = std::make_unique<gtk::MenuBar>(*impl_);
    return impl_->menu->build(menu);
}

std::expected<void, std::string> GtkBackend::set_item_enabled(const std::string& id, bool enabled) {
    // Before any menu has been built, including while one is still pending, every id is reported
    // as not found.
    if (!impl_->menu)
        return std::unexpected("menu item `" + id + "` not found");
    return impl_->menu->set_enabled(id, enabled);
}

std::expected<void, std::string> GtkBackend::set_item_checked(const std::string& id, bool checked) {
    if (!impl_->menu)
        return std::unexpected("menu item `" + id + "` not found");
    return impl_->menu->set_checked(id, checked);
}

std::expected<bool, std::string> GtkBackend::is_item_checked(const std::string& id) {
    if (!impl_->menu)
        return std::unexpected("menu item `" + id + "` not found");
    return impl_->menu->is_checked(id);
}

std::expected<bool, std::string> GtkBackend::is_item_enabled(const std::string& id) {
    if (!impl_->menu)
        return std::unexpected("menu item `" + id + "` not found");
    return impl_->menu->is_enabled(id);
}

} // namespace fw::gtk
