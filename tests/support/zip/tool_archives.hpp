// Archives of a small web-client tree made at test time by the zip writers people use:
// Info-ZIP's `zip` and Python's `zipfile`.
#pragma once

#include <framework/base/bytes.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zip_test {

// The tree: file name (as on disk, "/" between folders) to content; some files executable.
struct WebTree {
    std::map<std::string, std::string> files;
    std::set<std::string> executable;
};
const WebTree& web_client_tree();

struct ToolArchive {
    std::string label;
    fw::Bytes bytes;
    // Made of one file read from standard input: the entry "-" holds the tree's "assets/app.js"
    // and carries the mode of the pipe it came from.
    bool from_standard_input = false;
};

// Each writer's archives of the tree. Throws when a tool fails or is missing (the tests need
// them: scripts/setup installs both).
std::vector<ToolArchive> archives_made_by_tools();

} // namespace zip_test
