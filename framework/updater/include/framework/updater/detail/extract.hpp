// Safe extraction of a zip package into an empty folder (the updater's own; published for its
// tests and its fuzz target).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace fw::updater::detail {

// Extracts every entry of the zip `package` below the folder open as `root_fd`. Before writing
// anything, refuses a name that is absolute, holds "." or ".." or an empty segment, or is more
// than 64 levels deep; then refuses (and stops at) the first entry that passes through a link,
// appears twice, is a device, fifo or socket, is a link whose target leaves the tree, or is
// compressed with a method other than stored or deflate; also a broken or ambiguous archive
// (see ZipOptions::check_consistency), a short or corrupt entry, an empty package and a package
// that would write more than `max_written_bytes` in all (counted as written, not as declared;
// each folder made counts 4096 bytes). Files get mode 0644, or 0755 when the archive marks them
// executable in any way; folders get 0755.
std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> package, int root_fd,
                                             std::uint64_t max_written_bytes);

} // namespace fw::updater::detail
