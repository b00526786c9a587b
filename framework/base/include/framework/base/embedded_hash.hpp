// The hash that indexes an embedded asset table; shared by the build-time generator and the
// run-time lookup, so both must stay in step.
#pragma once

#include <cstdint>
#include <string_view>

namespace fw {

// 64-bit FNV-1a.
constexpr std::uint64_t embedded_hash(std::string_view key) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace fw
