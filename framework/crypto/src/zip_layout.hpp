// The central directory of a zip archive as our own walk reads it, and the layout rule of an
// archive that must read one way only (internal to the zip reader).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace fw::crypto::detail {

// One entry of the central directory, zip64 values applied.
struct CentralEntry {
    std::string stored; // the name's bytes as stored
    std::string name;   // the name as text (see decode_name)
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t offset = 0; // of the local header
};

struct CentralDirectory {
    std::uint64_t offset = 0; // where the central directory starts
    std::vector<CentralEntry> entries;
};

// Reads the central directory that the end record places. With `strict`, also requires
// exactly one end record that closes a central directory, nothing after it, and a zip64 end
// record that agrees with the end record's fields that are not saturated.
std::expected<CentralDirectory, std::string>
read_central_directory(std::span<const std::uint8_t> bytes, bool strict);

// Holds the archive to a layout that every zip tool, also one that follows the local headers
// from the start, reads the same way: from the first byte to the central directory, each
// listed entry's local header, data and data descriptor follow one another with nothing
// between them; each local header and descriptor agrees with the central directory; a deflate
// stream ends exactly at its compressed size; no two names name one file. The error says what
// is ambiguous.
std::expected<void, std::string> check_single_reading(std::span<const std::uint8_t> bytes,
                                                      const CentralDirectory& directory);

} // namespace fw::crypto::detail
