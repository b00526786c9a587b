// The layout rule of a zip archive that must read one way only (internal to the zip reader).
#pragma once

#include <zip.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace fw::crypto::detail {

// Holds `bytes`, which libzip opened as `archive`, to a layout that every zip tool reads the
// same way: exactly one end record that closes a central directory, a central directory that
// names the same entries as libzip's, and entries whose local headers and data do not overlap
// one another or the central directory. The error says what is ambiguous.
std::expected<void, std::string> check_single_reading(std::span<const std::uint8_t> bytes,
                                                      zip_t* archive);

} // namespace fw::crypto::detail
