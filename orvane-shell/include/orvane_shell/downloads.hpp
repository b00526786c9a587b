// Downloads of the main window: a free name in the Downloads folder, and the finished file
// revealed in its folder.
#pragma once

#include <framework/base/locked.hpp>
#include <framework/core/app.hpp>
#include <framework/core/window.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane_shell {

// Where each running download was sent, by URL. Managed state; thread: any, through its lock.
struct Downloads {
    fw::Locked<std::map<std::string, std::filesystem::path>> paths;
};

namespace downloads {
// "$HOME/Downloads" (a relative "Downloads" when HOME is unset); read at every download.
std::filesystem::path folder();
// The name a download asks for: the destination's last component, else the URL's last segment.
std::string raw_name(const std::filesystem::path& destination, std::string_view url);
// "/", ":" and "\" become "-"; an empty name, one of Unicode white space only, "." and ".."
// become "download".
std::string clean_name(std::string_view raw);
// Stem and extension: split at the last "." unless it is the first character.
std::pair<std::string, std::string> split_name(std::string_view name);
// The first free name in `folder`: the name itself, then "stem (n)ext" for n = 2..999;
// nullopt when all of them exist.
std::optional<std::filesystem::path> free_destination(const std::filesystem::path& folder,
                                                      const std::string& name);

// The download callback of the main window. A requested download gets a free name (and is
// refused when every candidate exists, so no file is replaced); a finished one is revealed.
bool on_download(const fw::AppHandle& app, fw::DownloadEvent& event);

} // namespace downloads
} // namespace orvane_shell
