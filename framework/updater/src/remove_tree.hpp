// Removal of a whole folder tree however deep it is (internal to the updater).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace fw::updater::detail {

// Removes `path` and everything below it, never following a link and never holding more than
// a few descriptors at once, so that a tree deeper than the descriptor limit goes too. A
// missing `path` is no failure.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

} // namespace fw::updater::detail
