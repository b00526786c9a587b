// Atomic file replacement: write a temporary file in the target's folder, flush it to disk and
// rename it over the target, so readers see either the old or the new contents, never a mix.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace fw {

// Writes `bytes` to `temporary` (same folder as `target`), syncs it and renames it to `target`.
// On failure the temporary file is removed and the target is left as it was.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              const std::filesystem::path& temporary,
                                              std::string_view bytes);

// The hidden companion ".name.part" beside `target` that a new version is written to first.
std::filesystem::path hidden_part_file(const std::filesystem::path& target);

// Reads a whole file; the error names the path and the reason.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

} // namespace fw
