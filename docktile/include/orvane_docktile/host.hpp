// The interface between a Dock tile plug-in module and the dock that loads it: the tile the
// plug-in draws into, the plug-in itself, and the module's entry points.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace orvane_docktile {

// How an image view fits its image into the tile.
enum class Scaling {
    ProportionallyDown = 0,
    AxesIndependently = 1,
    None = 2,
    ProportionallyUpOrDown = 3
};

// An image view: the decoded picture (RGBA, 8 bits a channel, rows without padding).
struct ImageView {
    std::filesystem::path source;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    Scaling scaling = Scaling::ProportionallyUpOrDown;
};

// The dock's tile of one application. Thread: the dock's main thread.
class DockTile {
  public:
    virtual ~DockTile() = default;
    // The view drawn over the tile; none shows the application's own icon.
    virtual void set_content_view(std::optional<ImageView> view) = 0;
    // Redraws the tile.
    virtual void display() = 0;
};

// A Dock tile plug-in. Thread: the dock's main thread.
class DockTilePlugIn {
  public:
    virtual ~DockTilePlugIn() = default;
    // Attaches the plug-in to `tile`; null detaches it.
    virtual void set_dock_tile(std::shared_ptr<DockTile> tile) = 0;
};

// The module's entry points, looked up with dlsym under these names.
inline constexpr const char* CREATE_SYMBOL = "orvane_docktile_create";
inline constexpr const char* DESTROY_SYMBOL = "orvane_docktile_destroy";
using CreateFunction = DockTilePlugIn* (*)();
using DestroyFunction = void (*)(DockTilePlugIn*);

} // namespace orvane_docktile
