// Unicode white space around texts: trimmed from signing keys and signatures, and a download
// name made only of it counts as blank. Internal to the shell (and its fuzz targets).
#pragma once

#include <string_view>

namespace orvane_shell::text {

// `text` without leading and trailing characters of the Unicode White_Space property.
// Bytes that are not valid UTF-8 are not white space.
std::string_view trim_unicode_space(std::string_view text);

// True when `text` is empty or holds nothing but characters of the White_Space property.
bool only_unicode_space(std::string_view text);

} // namespace orvane_shell::text
