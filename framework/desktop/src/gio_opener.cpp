// Opening URLs with GIO's default handlers and revealing files through the file manager's
// org.freedesktop.FileManager1 interface, falling back to opening the folder.
#include "dbus_async.hpp"

#include <framework/desktop/gio_opener.hpp>

#include <memory>

namespace fw::desktop {

namespace {

// Blocking variant: waits for the launch result and returns GIO's message, or "no handler" when
// GIO gives none.
std::expected<void, std::string> launch_default(const char* uri) {
    GError* raw = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &raw);
    glib::GErrorPtr error(raw);
    if (!launched)
        return std::unexpected(glib::message_of(error, "no handler"));
    return {};
}

// g_filename_to_uri refuses relative paths, which is why reveal makes the path absolute first.
std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
    GError* raw = nullptr;
    glib::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    glib::GErrorPtr error(raw);
    if (!uri)
        return std::unexpected(glib::message_of(error));
    return std::string(uri.get());
}

// Owns the RevealDone given to the async launch and frees it after its single run.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealDone> done(static_cast<RevealDone*>(data));
    GError* raw = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri_finish(result, &raw);
    glib::GErrorPtr error(raw);
    if (!launched)
        return (*done)(std::unexpected(glib::message_of(error, "no handler")));
    (*done)({});
}

// Starts the default handler of `uri` without waiting for it to answer.
void launch_default_async(const std::string& uri, RevealDone done) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched,
                                            new RevealDone(std::move(done)));
}

} // namespace

GioOpener::GioOpener() : GioOpener(Options{}) {}

GioOpener::GioOpener(Options options) : options_(options) {}

std::expected<void, std::string> GioOpener::open_url(std::string_view url) {
    // Copied into a std::string so that c_str is null-terminated; the temporary lives until the
    // end of the full expression, which covers the synchronous call.
    return launch_default(std::string(url).c_str());
}

void GioOpener::reveal(const std::filesystem::path& file, RevealDone done) {
    // Replacing an empty done lets every later path call it without a check.
    if (!done)
        done = [](std::expected<void, std::string>) {};
    std::error_code ignored;
    // If absolute fails, the result is empty and the path is used as given; file_uri then reports
    // any error.
    auto absolute = std::filesystem::absolute(file, ignored);
    if (absolute.empty())
        absolute = file;
    auto uri = file_uri(absolute);
    if (!uri)
        return done(std::unexpected(uri.error()));
    // For /home/u/a.txt this gives /home/u, the folder opened when ShowItems fails.
    auto folder = file_uri(absolute.parent_path());
    if (!folder)
        return done(std::unexpected(folder.error()));

    // No file manager on the bus (or no bus): open the folder that holds the file.
    auto open_folder = [folder = std::move(*folder), done](glib::GVariantPtr reply, std::string) {
        // Any reply counts as success. Any failure (no bus, no service, an error reply or the time
        // limit) falls back to opening the folder.
        if (reply)
            return done({});
        launch_default_async(folder, done);
    };
    // open_folder is copied into this lambda and again into call's CallDone, so it holds folder
    // and done by value.
    desktop::with_bus(
        options_.connection, [uri = std::move(*uri), open_folder,
                              timeout = options_.call_timeout](auto bus, std::string error) {
            if (!bus)
                return open_folder(nullptr, std::move(error));
            // The null-terminated array fills the ^as argument; the second string of ShowItems is
            // left empty.
            const char* uris[] = {uri.c_str(), nullptr};
            // The floating parameters variant is consumed by the call.
            desktop::call(bus.get(),
                          {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, timeout},
                          open_folder);
        });
}

} // namespace fw::desktop
