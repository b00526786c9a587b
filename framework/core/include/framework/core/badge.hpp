// The application's badge count: the component interface.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace fw {

// Thread: any.
class Badge {
  public:
    virtual ~Badge() = default;
    // Shows `count` on the application's icon; nullopt removes the badge.
    virtual std::expected<void, std::string> set_count(std::optional<std::int64_t> count) = 0;
};

} // namespace fw
