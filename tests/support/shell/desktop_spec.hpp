// The application spec the desktop tests register: the built-in build settings, as the program.
#pragma once

#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/config.hpp>

#include <shell/test_spec.hpp>

namespace desktop_test {

inline constexpr orvane_shell::Spec SPEC = shell_test::spec_with();

inline void register_spec() {
    orvane_shell::config::set(SPEC);
}

} // namespace desktop_test
