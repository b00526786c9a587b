// Deep links: the component interface (the URLs of the launch and the event of URLs that the
// system delivers while running).
//
// On Linux a link opened while the program runs starts a second launch, whose arguments the
// single-instance hand-over brings to the running process; the deep-link component does not
// report those again, so each such URL is handled exactly once.
#pragma once

#include <framework/base/json.hpp>
#include <framework/core/context.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The component's event: its payload is a JSON array of URL texts.
struct DeepLinkEvent {
    static constexpr std::string_view NAME = "deep-link://new-url";
    std::string payload; // JSON text as the component sends it
};

using DeepLinkListener = std::function<void(const DeepLinkEvent&)>;

// Thread: main (configure at set-up, listen and launch_urls from the set-up hook).
class DeepLinks {
  public:
    virtual ~DeepLinks() = default;
    // Reads the component's settings, {"desktop": {"schemes": [SCHEME, ...]}}.
    virtual std::expected<void, std::string> configure(const Json& settings) = 0;
    // The launch arguments that are URLs of a configured scheme, in order; nullopt when none.
    virtual std::expected<std::optional<std::vector<std::string>>, std::string> launch_urls() = 0;
    // Installs the listener of the URL event, replacing an earlier one.
    virtual void listen(DeepLinkListener listener) = 0;
};

// The "deep-link" entry of the configuration's plugin settings; an empty object when there is
// none. Every implementation is configured from it.
Json deep_link_settings(const AppConfig& config);

} // namespace fw
