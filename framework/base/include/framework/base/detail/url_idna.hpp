// The URL parser's bounds on international domain names, and the count of work that shows them
// kept; published for the parser's own tests, not for other callers.
#pragma once

#include <cstddef>

namespace fw::url_internal {

// Limits of a name that goes through UTS #46, in code points before mapping, so that a hostile
// host costs microseconds: mapping and punycode grow with the square of a label's length. DNS
// allows 63 octets a label and 253 a name; twice as many leaves room for characters that mapping
// removes (soft hyphens, variation selectors), and every longer name is unusable anyway.
inline constexpr std::size_t IDNA_LABEL_LIMIT = 126;
inline constexpr std::size_t IDNA_NAME_LIMIT = 506;

// The work UTS #46 processing was given on this thread so far: the sum of the squares of the
// lengths of the labels handed to ICU. Tests read it to see that the work stays bounded.
std::size_t idna_work();

} // namespace fw::url_internal
