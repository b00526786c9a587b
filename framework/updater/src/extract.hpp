// Safe extraction of a zip package into an empty folder (internal to the updater).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace fw::updater::detail {

// Extracts every entry of the zip `package` below the folder open as `root_fd`. Refuses (and
// stops at) the first entry that is absolute, holds "." or ".." or an empty segment, passes
// through a link, appears twice, is a device, fifo or socket, or is a link whose target leaves
// the tree; also a broken archive, a short or corrupt entry and an empty package.
std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> package, int root_fd);

} // namespace fw::updater::detail
