// Zip archives laid out byte by byte, for shapes that libzip does not write: data descriptors,
// zip64 fields, Unicode path fields, unlisted local entries and bytes where none belong.
#pragma once

#include <framework/base/bytes.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zip_test {

struct LaidEntry {
    std::string name{}; // the name's bytes as stored
    std::string content{};
    bool deflate = false;
    unsigned mode = 0100644;
    bool utf8 = false;          // the UTF-8 flag
    std::string unicode_path{}; // when not empty: an Info-ZIP Unicode path field (0x7075)
    bool listed = true;         // false: a local entry that the central directory does not list
    // A data descriptor after the data (local CRC and sizes then zero), with or without its
    // signature; with `zip64`, 8-byte sizes and a zip64 field in the local header.
    bool descriptor = false;
    bool descriptor_signature = true;
    bool zip64 = false;
    bool descriptor_missing = false;       // the flag is set, the descriptor left out
    std::uint32_t descriptor_crc_xor = 0;  // a descriptor whose CRC disagrees
    std::uint32_t descriptor_size_add = 0; // a descriptor whose compressed size disagrees
    std::string after_data{};              // bytes after the data, counted in its compressed size
    std::size_t cut = 0; // bytes cut from the end of the data (and of its compressed size)
};

class LaidOutZip {
  public:
    LaidOutZip& prefix(const std::string& bytes);
    LaidOutZip& add(LaidEntry entry);
    // A zip64 end record and locator before the end record, whose own fields stay as they are
    // (not saturated), as Info-ZIP writes them for a file read from standard input.
    LaidOutZip& zip64_end();
    fw::Bytes bytes() const;

  private:
    std::string prefix_;
    std::vector<LaidEntry> entries_;
    bool zip64_end_ = false;
};

// The raw deflate stream of `content`.
std::string deflated(const std::string& content);

} // namespace zip_test
