// The badge count on Linux: the Unity launcher-entry signal (com.canonical.Unity.LauncherEntry)
// that docks and panels show.
#pragma once

#include <framework/core/badge.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace fw::desktop {

// Broadcasts Update("application://<desktop_id>.desktop", {count, count-visible}) on the
// session bus and flushes the connection. Thread: any.
class LauncherEntryBadge final : public Badge {
  public:
    struct Options {
        std::string desktop_id{}; // the installed .desktop file's name without ".desktop"
        GDBusConnection* connection = nullptr; // null: the session bus, connected on first use
    };
    explicit LauncherEntryBadge(Options options);
    ~LauncherEntryBadge() override;
    LauncherEntryBadge(const LauncherEntryBadge&) = delete;
    LauncherEntryBadge& operator=(const LauncherEntryBadge&) = delete;

    std::expected<void, std::string> set_count(std::optional<std::int64_t> count) override;

  private:
    std::string desktop_id_;
    std::mutex mutex_;
    GDBusConnection* connection_ = nullptr; // owned reference
};

} // namespace fw::desktop
