// The Dock tile plug-in: picking the stored icon, drawing it and following change notices.
#include "orvane_dock_tile.hpp"

#include <framework/core/broadcast.hpp>
#include <framework/core/user_defaults.hpp>
#include <framework/glib/glib_holders.hpp>

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <string_view>

// Declared ahead so module_folder can take its address; being a symbol of this module, it locates
// the module's own file.
extern "C" __attribute__((visibility("default"))) orvane_docktile::DockTilePlugIn*
orvane_docktile_create();

namespace orvane_docktile {
namespace {

// Shared with the application through build settings: its identifier, the key of the choice
// and the place of the resources relative to this module's folder.
constexpr std::string_view IDENTIFIER = ORVANE_DOCKTILE_IDENTIFIER;
// This path is relative to the module's folder. draw joins it on and normalises it, so any ".."
// steps resolve lexically.
constexpr std::string_view RESOURCES_FROM_MODULE = ORVANE_DOCKTILE_RESOURCES;
constexpr std::string_view PREFERENCE_KEY = "AppIcon";
constexpr std::string_view DEFAULT_ICON = "deep";
// Only these names have a picture. Any other stored name, including the default, leaves the tile
// showing the application's icon.
constexpr std::array<std::string_view, 4> ALTERNATE_ICONS = {"ink", "midnight", "pale", "mist"};

using fw::glib::GCharPtr;
using fw::glib::GKeyFilePtr;
using fw::glib::GObjectPtr;

// The folder this module was loaded from.
std::filesystem::path module_folder() {
    // dladdr maps an address inside this module to the file it was loaded from. Any failure gives
    // an empty path, which draw treats as no picture.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&orvane_docktile_create), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    std::error_code error;
    auto file = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::filesystem::path{} : file.parent_path();
}

// Decodes the PNG file; named as PNG, so no content-type guess is needed (a session without a
// MIME database cannot guess).
std::optional<ImageView> load_image(const std::filesystem::path& file) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(file.c_str(), &contents, &length, nullptr) == FALSE)
        return std::nullopt;
    GCharPtr bytes(contents);
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return std::nullopt;
    // Both write and close run before the result is judged, since close finishes the decode. The
    // pixbuf belongs to the loader, so raw is not freed here.
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar*>(contents),
                                                 length, nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
    GdkPixbuf* raw = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!written || !closed || raw == nullptr)
        return std::nullopt;
    // add_alpha gives a new four-channel copy, so RGB and RGBA files both end as RGBA. Only 8-bit
    // samples fit ImageView's layout.
    GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(raw, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8)
        return std::nullopt;
    ImageView view;
    view.source = file;
    view.width = gdk_pixbuf_get_width(rgba.get());
    view.height = gdk_pixbuf_get_height(rgba.get());
    view.scaling = Scaling::ProportionallyUpOrDown;
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    // Rows are copied without the pixbuf's padding: a 3-pixel-wide image keeps 12 bytes per row
    // whatever the stride is.
    const auto row_bytes = static_cast<std::size_t>(view.width) * 4;
    view.rgba.reserve(row_bytes * static_cast<std::size_t>(view.height));
    for (int row = 0; row < view.height; ++row) {
        const guchar* start = pixels + static_cast<std::ptrdiff_t>(row) * stride;
        view.rgba.insert(view.rgba.end(), start, start + row_bytes);
    }
    return view;
}

// What the notice callback reaches: a weak reference to the plug-in.
struct NoticeTarget {
    // Watches the plug-in's self_ cell, which dies with the plug-in, so a notice arriving after
    // destruction finds nothing to lock.
    std::weak_ptr<OrvaneDockTile*> plug_in;
};

// Any matching signal, whatever its arguments, redraws from the stored choice as it is now.
void on_notice(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) {
    if (auto plug_in = static_cast<NoticeTarget*>(data)->plug_in.lock())
        (*plug_in)->draw();
}

// Passed to GDBus as the destroy function for the subscription's user data, so each NoticeTarget
// is freed when its subscription ends.
void free_target(gpointer data) {
    delete static_cast<NoticeTarget*>(data);
}

} // namespace

// Owns one signal subscription and its own reference to the connection, so remove() still works
// after the caller's connection reference is gone.
class Registration {
  public:
    Registration(GDBusConnection* connection, guint id)
        : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), id_(id) {}
    // Releasing the token does not end the subscription; remove() does.
    ~Registration() { g_object_unref(connection_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    void remove() {
        // The id is zeroed as it is used, so a second remove() does nothing.
        if (id_ != 0)
            g_dbus_connection_signal_unsubscribe(connection_, std::exchange(id_, 0));
    }

  private:
    GDBusConnection* connection_;
    guint id_;
};

// NoticeTargets hold weak references to this heap cell, not to the plug-in itself.
OrvaneDockTile::OrvaneDockTile() : self_(std::make_shared<OrvaneDockTile*>(this)) {}

// Dropping the registration here does not unsubscribe. A later notice finds self_ gone and does
// nothing.
OrvaneDockTile::~OrvaneDockTile() {
    observer_.store(nullptr);
    tile_.store(nullptr);
}

// A missing or unreadable file, or a missing key, gives the default. Any other value is returned
// as stored and judged by draw.
std::string OrvaneDockTile::pick() const {
    // Read the store afresh every time, so a choice written since the last draw is seen.
    const auto file = fw::user_defaults_file(g_get_user_config_dir(), IDENTIFIER);
    GKeyFilePtr keys(g_key_file_new());
    if (g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr) == FALSE)
        return std::string(DEFAULT_ICON);
    const std::string group(fw::USER_DEFAULTS_GROUP);
    const std::string key(PREFERENCE_KEY);
    GCharPtr value(g_key_file_get_string(keys.get(), group.c_str(), key.c_str(), nullptr));
    if (!value)
        return std::string(DEFAULT_ICON);
    return value.get();
}

void OrvaneDockTile::draw() {
    // One snapshot of the tile is used for the whole draw; with no tile attached, nothing is
    // drawn.
    auto current = tile();
    if (!current)
        return;
    const std::string name = pick();
    std::optional<ImageView> view;
    if (std::ranges::find(ALTERNATE_ICONS, name) != ALTERNATE_ICONS.end()) {
        const auto folder = module_folder();
        if (!folder.empty()) {
            // For "ink" this is the module folder, then the resources path, then
            // alternates/ink.png, with "." and ".." folded away.
            const auto image =
                (folder / std::string(RESOURCES_FROM_MODULE) / "alternates" / (name + ".png"))
                    .lexically_normal();
            view = load_image(image);
        }
    }
    // No view shows the application's own icon: "deep", other names and unloadable images.
    current->set_content_view(std::move(view));
    current->display();
}

void OrvaneDockTile::set_dock_tile(std::shared_ptr<DockTile> tile) {
    // The old subscription is removed before the tile changes, so its notices stop. A null tile
    // ends here, detached and unsubscribed.
    if (auto old = observer()) {
        old->remove();
        set_observer(nullptr);
    }
    // The tile is stored before subscribing and drawing, so both a notice and the first draw below
    // reach the new tile.
    set_tile(tile);
    if (!tile)
        return;
    const auto address = fw::broadcast_address(std::string(IDENTIFIER) + ".AppIconChanged");
    GObjectPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Without a broadcast address or a session bus, the tile is still drawn once but is not
    // updated on later changes.
    if (address && connection) {
        GDBusConnection* bus = connection.get();
        // Each subscription gets its own NoticeTarget holding a weak copy of self_, which
        // free_target releases.
        const guint id = g_dbus_connection_signal_subscribe(
            bus, nullptr, address->interface_name.c_str(), address->member.c_str(),
            address->path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_notice,
            new NoticeTarget{self_}, free_target);
        // Registration takes its own reference to the bus; connection drops the reference from
        // g_bus_get_sync when this scope ends.
        set_observer(std::make_shared<Registration>(bus, id));
    }
    draw();
}

} // namespace orvane_docktile

// Exported unmangled so the dock finds it with dlsym under CREATE_SYMBOL. The caller owns the
// result and hands it back to orvane_docktile_destroy.
extern "C" __attribute__((visibility("default"))) orvane_docktile::DockTilePlugIn*
orvane_docktile_create() {
    return new orvane_docktile::OrvaneDockTile();
}

extern "C" __attribute__((visibility("default"))) void
orvane_docktile_destroy(orvane_docktile::DockTilePlugIn* plug_in) {
    // Deletes through DockTilePlugIn's virtual destructor, so OrvaneDockTile's destructor runs.
    delete plug_in;
}
