// The update server's answer to a web-client check: a request for the built-in client or the
// manifest of a bundle. Internal to the bundle check (and its fuzz target).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace orvane_shell::bundle::detail {

struct Builtin {
    bool builtin = false;
};

struct Manifest {
    std::string version;
    std::string sha256;
    std::string url;
    std::string signature;
    std::uint32_t min_shell = 0;
};

using Answer = std::variant<Builtin, Manifest>;

// Reads the body as the first form that fits; the error says why neither did.
std::expected<Answer, std::string> parse_answer(std::string_view body);

} // namespace orvane_shell::bundle::detail
