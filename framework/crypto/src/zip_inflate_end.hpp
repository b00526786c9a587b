// Where a raw deflate stream ends (internal to the zip reader).
#pragma once

#include <cstdint>
#include <span>

namespace fw::crypto::detail {

enum class DeflateEnd {
    exact,   // the stream ends with its last byte
    early,   // it ends before its last byte: other bytes follow it inside the entry
    late,    // it goes on past its last byte
    damaged, // it cannot be decoded (the read of the entry reports that)
};

// Decodes `compressed` as one raw deflate stream, throwing the output away.
DeflateEnd deflate_end(std::span<const std::uint8_t> compressed);

} // namespace fw::crypto::detail
