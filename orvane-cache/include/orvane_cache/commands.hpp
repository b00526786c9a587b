// The twelve cache commands: argument reading, the job each posts, and the answer to the page.
#pragma once

#include <array>
#include <framework/command.hpp>
#include <orvane_cache/worker.hpp>
#include <string_view>

namespace orvane_cache {

inline constexpr std::array<std::string_view, 12> COMMAND_NAMES = {
    "get",  "put",       "clear_kind", "clear", "stats", "put_timelines", "remove_messages",
    "keep", "set_extra", "put_page",   "tail",  "load"};

// True for exactly the twelve names (whole, case-sensitive).
bool is_command(std::string_view name);

// The plugin's command handler: serves the twelve names with the cache managed as application
// state (its lookup comes first, as the argument `cache`), false for any other name.
// Thread: any (a command task).
bool handle(fw::Invoke& invoke);

// Serves one of the twelve commands with `cache`: reads its arguments (a failure is answered at
// once with the framework's invalid-argument message and posts nothing), posts its job and
// returns without waiting; the job answers the responder with the result's JSON text or the
// error's message. Thread: any (a command task).
void serve(const Cache& cache, fw::Invoke& invoke);

} // namespace orvane_cache
