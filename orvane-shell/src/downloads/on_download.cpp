// The main window's download callback: names a requested download, remembers where it goes and
// reveals it once it has finished.
#include <orvane_shell/config.hpp>
#include <orvane_shell/downloads.hpp>

#include <framework/base/log.hpp>
#include <framework/base/url.hpp>
#include <framework/core/opener.hpp>

namespace orvane_shell::downloads {

namespace {
// The key under which a download is remembered: the URL as the parser writes it.
std::string url_key(const std::string& url) {
    auto parsed = fw::Url::parse(url);
    return parsed ? parsed->href() : url;
}

bool requested(const fw::AppHandle& app, fw::DownloadEvent& event) {
    const auto downloads_folder = folder();
    const auto name = clean_name(raw_name(event.destination, event.url));
    auto chosen = free_destination(downloads_folder, name);
    if (!chosen) {
        // Every candidate exists: refuse the download rather than replace a file.
        event.destination = downloads_folder / name;
        fw::log::line("download refused: every free name in the folder is taken");
        return false;
    }
    event.destination = *chosen;
    if (auto state = app.state<Downloads>())
        if (auto paths = state->paths.lock())
            (**paths)[url_key(event.url)] = *chosen;
    return true;
}

void finished(const fw::AppHandle& app, const fw::DownloadEvent& event) {
    std::optional<std::filesystem::path> path = event.path;
    if (!path) {
        auto state = app.state<Downloads>();
        if (!state)
            return;
        auto paths = state->paths.lock();
        if (!paths)
            return;
        if (auto found = (*paths)->find(url_key(event.url)); found != (*paths)->end()) {
            path = found->second;
            (*paths)->erase(found);
        }
    }
    if (!event.success || !path)
        return;
    if (auto opener = app.state<fw::Opener>())
        opener->reveal(*path); // its outcome is not waited for, and errors are dropped
}
} // namespace

bool on_download(const fw::AppHandle& app, fw::DownloadEvent& event) {
    if (event.kind == fw::DownloadEvent::Kind::Requested)
        return requested(app, event);
    finished(app, event);
    return true;
}

} // namespace orvane_shell::downloads
