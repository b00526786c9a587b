// The shell's page commands as entries of its command table, one function each; dispatch.cpp
// lists them. Each entry declares what it reads (managed state, page arguments) in order.
#pragma once

#include <framework/core/command.hpp>

namespace orvane_shell::commands {

fw::Command notify();
fw::Command set_badge();
fw::Command notify_request();
fw::Command notify_permission();
fw::Command open_external();
fw::Command autostart_get();
fw::Command autostart_set();
fw::Command bundle_restart();
fw::Command auth_begin();
fw::Command auth_cancel();
fw::Command auth_set_token();
fw::Command auth_token();
fw::Command bundle_info();
fw::Command update_state();

} // namespace orvane_shell::commands
