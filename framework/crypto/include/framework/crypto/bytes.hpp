// Text seen as the bytes it is made of, for the digests, signatures and codecs of this part.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace fw::crypto {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace fw::crypto
