// Semantic versions ("MAJOR.MINOR.PATCH[-PRE][+BUILD]"): the parsed parts and their text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;   // pre-release part, empty when none
    std::string build; // build metadata, empty when none
    std::string text() const;
};
// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
std::optional<SemVer> parse_semver(std::string_view text);

} // namespace fw
