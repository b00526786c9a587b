// Opening URLs with GIO's default handlers and revealing files through the file manager's
// org.freedesktop.FileManager1 interface, falling back to opening the folder.
#include "framework/gio_opener.hpp"

#include <framework/glib_holders.hpp>

namespace fw {

namespace {

std::expected<void, std::string> launch_default(const char* uri) {
    GError* raw = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &raw);
    glib::GErrorPtr error(raw);
    if (!launched)
        return std::unexpected(glib::message_of(error, "no handler"));
    return {};
}

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
    GError* raw = nullptr;
    glib::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    glib::GErrorPtr error(raw);
    if (!uri)
        return std::unexpected(glib::message_of(error));
    return std::string(uri.get());
}

} // namespace

GioOpener::GioOpener() : GioOpener(Options{}) {}

GioOpener::GioOpener(Options options) : options_(options) {}

std::expected<void, std::string> GioOpener::open_url(std::string_view url) {
    return launch_default(std::string(url).c_str());
}

std::expected<void, std::string> GioOpener::reveal(const std::filesystem::path& file) {
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(file, ignored);
    if (absolute.empty())
        absolute = file;

    auto uri = file_uri(absolute);
    if (!uri)
        return std::unexpected(uri.error());

    std::string bus_error;
    auto bus = glib::bus_or_session(options_.connection, bus_error);
    if (bus) {
        const char* uris[] = {uri->c_str(), nullptr};
        GError* raw = nullptr;
        glib::GVariantPtr reply(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(options_.call_timeout.count()), nullptr,
            &raw));
        glib::GErrorPtr error(raw);
        if (reply)
            return {};
    }
    // No file manager on the bus: open the folder that holds the file.
    auto folder = file_uri(absolute.parent_path());
    if (!folder)
        return std::unexpected(folder.error());
    return launch_default(folder->c_str());
}

} // namespace fw
