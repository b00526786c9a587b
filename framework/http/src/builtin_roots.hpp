// The public root certificates built into the program (one PEM text each).
#pragma once

#include <span>
#include <string_view>

namespace fw::http::detail {
std::span<const std::string_view> builtin_root_certificates();
} // namespace fw::http::detail
