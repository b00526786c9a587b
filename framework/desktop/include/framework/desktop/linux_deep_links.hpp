// Deep links on Linux: the schemes from the component's settings and the launch URLs from the
// launch arguments.
#pragma once

#include <framework/base/json.hpp>
#include <framework/core/app.hpp>
#include <framework/core/deep_link.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::desktop {

// Reads the schemes from the settings and the launch URLs from the launch arguments. Thread:
// main.
class LinuxDeepLinks final : public DeepLinks {
  public:
    // Gives the program's argument list, the program path first; asked when the launch URLs
    // are read.
    using ArgumentSource = std::function<std::vector<std::string>()>;
    explicit LinuxDeepLinks(ArgumentSource launch_arguments = process_arguments);
    // The argument list of this process, read from /proc/self/cmdline.
    static std::vector<std::string> process_arguments();
    void set_argument_source(ArgumentSource launch_arguments);

    std::expected<void, std::string> configure(const Json& settings) override;
    std::expected<std::optional<std::vector<std::string>>, std::string> launch_urls() override;
    void listen(DeepLinkListener listener) override;
    // Delivers URLs that the platform opened in this process (an activation by URL), as the
    // component's event; URLs of other schemes are left out. No-op when none remains.
    void deliver(const std::vector<std::string>& urls);

    const std::vector<std::string>& schemes() const { return schemes_; }

  private:
    bool accepts(std::string_view text) const;
    ArgumentSource arguments_;
    std::vector<std::string> schemes_;
    DeepLinkListener listener_;
};

// The component's set-up hook for Builder::component: reads the "deep-link" entry of the
// configuration's plugin settings and takes the launch arguments that the core keeps
// (LaunchArguments), falling back to this process's own.
std::function<std::expected<void, std::string>(AppHandle)>
deep_link_setup(std::shared_ptr<LinuxDeepLinks> component);

} // namespace fw::desktop
