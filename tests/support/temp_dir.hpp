// Files for the desktop tests: the shared temporary folder and file helpers.
#pragma once

#include <test_files.hpp>

#include <filesystem>
#include <string>

namespace desktop_test {

using test_files::read_text;
using test_files::TempDir;

// Creates or replaces the file (and its folder) with `text`.
inline void touch(const std::filesystem::path& file, const std::string& text = "x") {
    test_files::write_text(file, text);
}

} // namespace desktop_test
