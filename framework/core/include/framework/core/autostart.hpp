// Open at login: the component interface.
#pragma once

#include <expected>
#include <string>

namespace fw {

// Thread: any.
class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual std::expected<bool, std::string> is_enabled() = 0;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
};

} // namespace fw
