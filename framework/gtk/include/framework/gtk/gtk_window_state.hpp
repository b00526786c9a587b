// Window-state memory: each window's size, position, maximized, visible, decorations and
// full-screen state, kept by label in one JSON file.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fw::gtk {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool has_position = false;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

// Thread: main (owned by the backend).
class WindowStateStore {
  public:
    explicit WindowStateStore(std::filesystem::path file);

    // Reads the file; a missing file is an empty store, an unreadable or malformed one is
    // reported and treated as empty (it is replaced at the next save).
    std::expected<void, std::string> load();
    std::optional<WindowGeometry> get(const std::string& label) const;
    void put(const std::string& label, const WindowGeometry& geometry);
    // Writes the whole store in one atomic replacement.
    std::expected<void, std::string> save() const;
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::map<std::string, WindowGeometry> windows_;
};

} // namespace fw::gtk
