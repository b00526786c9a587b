// Diagnostic lines on standard error with the program's prefix, and the fatal stop.
#include <framework/base/log.hpp>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace fw::log {
namespace {

std::mutex prefix_mutex;
std::string prefix_text;

} // namespace

void set_prefix(std::string_view prefix) {
    std::lock_guard lock(prefix_mutex);
    prefix_text = prefix;
}

void line(std::string_view text) {
    std::string whole;
    {
        std::lock_guard lock(prefix_mutex);
        whole = prefix_text;
    }
    whole.append(": ").append(text);
    write(whole);
}

void write(std::string_view whole_line) {
    std::string text(whole_line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace fw::log

namespace fw {

void fatal(std::string_view message) {
    log::write(message);
    std::fflush(stderr);
    std::_Exit(101);
}

} // namespace fw
