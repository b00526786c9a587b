// The application spec that the sign-in tests register, and the API base they point it at.
#pragma once

#include <orvane_shell/config.hpp>

#include <shell/test_spec.hpp>

#include <cstdlib>
#include <string>

namespace signin_test {

inline constexpr orvane_shell::Spec SPEC =
    shell_test::spec_with("com.orvane.chat.signin-test", "https://chat.example.com");

// Registers the application record and points the API base at `api_base`; call before the first use
// of either (the shell reads both once per process).
inline void register_spec(const std::string& api_base) {
    ::setenv("ORVANE_API", api_base.c_str(), 1);
    ::setenv("ORVANE_AUTH", "https://auth.example.com/", 1);
    orvane_shell::config::set(SPEC);
}

} // namespace signin_test
