// A minimal dock for tests: loads a Dock tile plug-in module, hands it a tile that prints what
// it is asked to show, and takes commands ("attach", "detach", "quit") on standard input.
#include <orvane_docktile/host.hpp>

#include <dlfcn.h>
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using namespace orvane_docktile;

// Prints every change on standard output, one line each. Thread: main.
class PrintingTile final : public DockTile {
  public:
    explicit PrintingTile(int number) : number_(number) {}
    void set_content_view(std::optional<ImageView> view) override {
        if (!view) {
            std::cout << "tile " << number_ << " content none" << std::endl;
            return;
        }
        std::cout << "tile " << number_ << " content " << view->source.filename().string() << ' '
                  << view->width << 'x' << view->height << " scaling "
                  << static_cast<int>(view->scaling) << " top " << top_colour(*view) << std::endl;
    }
    void display() override { std::cout << "tile " << number_ << " display" << std::endl; }

  private:
    // The colour in the middle of the picture's top edge, as "#rrggbb".
    static std::string top_colour(const ImageView& view) {
        if (view.width <= 0 || view.height <= 8)
            return "-";
        const std::size_t at = (static_cast<std::size_t>(8) * view.width + view.width / 2) * 4;
        if (at + 3 > view.rgba.size())
            return "-";
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", view.rgba[at], view.rgba[at + 1],
                      view.rgba[at + 2]);
        return text;
    }
    int number_;
};

struct Host {
    DockTilePlugIn* plug_in = nullptr;
    GMainLoop* loop = nullptr;
    int tiles = 0;
};

// One round trip to the bus, so subscriptions made so far are in force before "ready".
void settle() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr)
        return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_object_unref(bus);
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto* host = static_cast<Host*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    if ((condition & G_IO_IN) == 0 ||
        g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(host->loop);
        return G_SOURCE_REMOVE;
    }
    std::string command(line, length);
    g_free(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    if (command == "attach") {
        host->plug_in->set_dock_tile(std::make_shared<PrintingTile>(++host->tiles));
    } else if (command == "detach") {
        host->plug_in->set_dock_tile(nullptr);
    } else if (command == "quit") {
        g_main_loop_quit(host->loop);
        return G_SOURCE_REMOVE;
    } else {
        std::cout << "unknown command " << command << std::endl;
    }
    settle();
    std::cout << "ready" << std::endl;
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " MODULE" << std::endl;
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::cerr << "cannot load " << argv[1] << ": " << dlerror() << std::endl;
        return 1;
    }
    auto create = reinterpret_cast<CreateFunction>(dlsym(module, CREATE_SYMBOL));
    auto destroy = reinterpret_cast<DestroyFunction>(dlsym(module, DESTROY_SYMBOL));
    if (create == nullptr || destroy == nullptr) {
        std::cerr << "not a Dock tile plug-in: " << argv[1] << std::endl;
        return 1;
    }
    Host host;
    host.plug_in = create();
    host.loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                   &host);
    std::cout << "loaded" << std::endl;
    g_main_loop_run(host.loop);
    destroy(host.plug_in);
    g_io_channel_unref(input);
    g_main_loop_unref(host.loop);
    // The module stays loaded: a registration may outlive the plug-in, as with a real dock.
    return 0;
}
