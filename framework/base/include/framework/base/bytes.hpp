// The byte buffer type used for asset bodies, downloads and file contents.
#pragma once

#include <cstdint>
#include <vector>

namespace fw {
using Bytes = std::vector<std::uint8_t>;
} // namespace fw
