// The shell command open_external: an in-app path opens in the page, anything else goes to
// the system when its scheme is one of the allowed four.
#include "../commands.hpp"

#include <orvane_shell/links.hpp>

#include <framework/base/url.hpp>
#include <framework/core/args.hpp>

namespace orvane_shell::commands {

fw::Command open_external() {
    return fw::command("open_external", fw::arg::app, fw::arg::text("url"),
                       [](const fw::AppHandle& app, const std::string& text) -> fw::Reply {
                           auto url = fw::Url::parse(text);
                           if (!url)
                               return std::unexpected(url.error());
                           if (auto path = links::app_path(*url))
                               links::open_in_app(app, *path);
                           else
                               links::open_outside(app, *url);
                           return nullptr;
                       });
}

} // namespace orvane_shell::commands
