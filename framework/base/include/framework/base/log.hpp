// The program's diagnostic lines on standard error: "PREFIX: TEXT", the prefix being the
// program's name, set once when the program registers it; and the program's fatal stop.
#pragma once

#include <string_view>

namespace fw::log {

// Sets the prefix of every later line. Thread: any.
void set_prefix(std::string_view prefix);

// Writes "PREFIX: TEXT" and a line break in one write, so that lines written by different
// threads do not mix. Thread: any.
void line(std::string_view text);

// Writes `whole_line` as it is and a line break in one write: for a line that already carries
// the prefix. Thread: any.
void write(std::string_view whole_line);

} // namespace fw::log

namespace fw {

// Ends the program with a message on standard error (the fatal stops of the program): the
// message as it is, then exit status 101 without running exit handlers. Thread: any.
[[noreturn]] void fatal(std::string_view message);

} // namespace fw
