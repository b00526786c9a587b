// Archives that two zip readers could read differently, each with the start of the reason
// the zip reader gives for refusing it.
#pragma once

#include <framework/base/bytes.hpp>

#include <string>
#include <vector>

namespace zip_test {

struct AmbiguousArchive {
    std::string label;
    fw::Bytes bytes;
    std::string reason;
};

// Unlisted local entries (before the first entry, between entries, before the central
// directory, inside a data-descriptor entry), a prefix, missing or disagreeing descriptors,
// deflate streams that end before or after their compressed size, and names that name one file.
std::vector<AmbiguousArchive> ambiguous_archives();

} // namespace zip_test
