// How the zip reader turns stored entry names into text, and which names name one file
// (internal to the zip reader).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fw::crypto::detail {

// The name of a central directory entry as text: a name flagged as UTF-8 is used unchanged;
// otherwise the UTF-8 name of an Info-ZIP Unicode path field (0x7075) that still matches the
// stored name, else the stored name itself when it is valid UTF-8 (as Info-ZIP and most tools
// write it), else the stored name read as code page 437.
std::string decode_name(std::string_view stored, std::uint16_t flags,
                        std::span<const std::uint8_t> extra);

// The file that `name` stands for on a file system or to a lenient reader: "\" read as "/",
// empty and "." segments dropped (so "a", "./a" and "a/" meet), in Unicode normalization form
// C. Two entries with one key name one file.
std::string one_file_key(std::string_view name);

} // namespace fw::crypto::detail
