// The twelve cache commands: argument reading, the job each posts, and the answer to the page.
#pragma once

#include <orvane_cache/worker.hpp>

#include <framework/core/command.hpp>

#include <span>
#include <string_view>

namespace orvane_cache {

// The twelve names, in table order.
std::span<const std::string_view> command_names();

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
