// The Dock tile plug-in: draws the alternate application icon that the user chose and redraws
// it when the application announces a new choice.
#pragma once

#include <orvane_docktile/host.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace orvane_docktile {

// One subscription to the application's change notice on the session bus.
class Registration;

// Thread: the dock's main thread (set_dock_tile, draw and the notice all run there); the two
// properties are atomic so they never tear.
class OrvaneDockTile final : public DockTilePlugIn {
  public:
    OrvaneDockTile();
    // Releases the observer, then the tile; the registration itself stays and finds no plug-in.
    ~OrvaneDockTile() override;
    OrvaneDockTile(const OrvaneDockTile&) = delete;
    OrvaneDockTile& operator=(const OrvaneDockTile&) = delete;

    // The icon name to show: the stored "AppIcon" text, read afresh, else "deep".
    std::string pick() const;
    // Redraws the tile from the current choice.
    void draw();
    void set_dock_tile(std::shared_ptr<DockTile> tile) override;

    std::shared_ptr<DockTile> tile() const { return tile_.load(); }
    void set_tile(std::shared_ptr<DockTile> tile) { tile_.store(std::move(tile)); }
    std::shared_ptr<Registration> observer() const { return observer_.load(); }
    void set_observer(std::shared_ptr<Registration> observer) {
        observer_.store(std::move(observer));
    }

  private:
    std::atomic<std::shared_ptr<DockTile>> tile_;
    std::atomic<std::shared_ptr<Registration>> observer_;
    // The notice holds only a weak reference to this, through this cell.
    std::shared_ptr<OrvaneDockTile*> self_;
};

} // namespace orvane_docktile
