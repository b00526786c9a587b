// Opening URLs and revealing files on Linux: GIO's default handlers and the file manager's
// D-Bus interface.
#pragma once

#include <framework/core/opener.hpp>

#include <chrono>
#include <filesystem>
#include <string_view>

typedef struct _GDBusConnection GDBusConnection;

namespace fw::desktop {

// GIO's default handlers (g_app_info_launch_default_for_uri) and the file manager's
// org.freedesktop.FileManager1.ShowItems. The reveal waits on nobody: its D-Bus call and the
// folder's launch are asynchronous, and `done` runs in the caller's thread-default main context
// (the main loop, for the main thread and for threads without a context of their own).
// Thread: any.
class GioOpener final : public Opener {
  public:
    struct Options {
        GDBusConnection* connection = nullptr; // null: the session bus, connected on first use
        std::chrono::milliseconds call_timeout{3000};
    };
    GioOpener();
    explicit GioOpener(Options options);
    std::expected<void, std::string> open_url(std::string_view url) override;
    void reveal(const std::filesystem::path& file, RevealDone done = {}) override;

  private:
    Options options_;
};

} // namespace fw::desktop
