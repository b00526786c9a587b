// Zip archives built entry by entry with libzip, for the tests of the zip readers.
#pragma once

#include <framework/base/bytes.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zip_test {

// A zip archive built entry by entry with libzip, any names and modes allowed.
class ZipBuilder {
  public:
    ZipBuilder& file(const std::string& name, const std::string& content, unsigned mode = 0644);
    ZipBuilder& folder(const std::string& name);
    ZipBuilder& link(const std::string& name, const std::string& target);
    // An entry with the given unix mode (type bits included) and content.
    ZipBuilder& raw(const std::string& name, const std::string& content, unsigned mode);
    // Rewrites every occurrence of `from` in the finished archive (local and central headers)
    // with `to` of the same length: names that libzip would not store as given.
    ZipBuilder& patch(const std::string& from, const std::string& to);
    // Entries from here on are stored rather than deflated.
    ZipBuilder& stored();
    // Entries from here on use the compression method `method` (ZIP_CM_BZIP2, ...).
    ZipBuilder& compressed_with(int method);
    fw::Bytes bytes() const;

  private:
    std::vector<std::pair<std::string, std::string>> patches_;
    struct Entry {
        std::string name;
        std::string content;
        unsigned mode;
        int method;
    };
    int method_ = -1; // libzip's default, deflate
    std::vector<Entry> entries_;
};

// Archives that a zip reader could read in more than one way, written byte by byte (stored
// entries, valid CRCs, local headers that agree with the central directory):
// - the stored entry "outer" whose data holds the whole entry "inner", local header and data;
fw::Bytes nested_entries_zip();
// - a one-entry archive with two more bytes after its end record;
fw::Bytes trailing_bytes_zip();
// - a one-entry archive whose comment holds a second end record that also closes its central
//   directory (counting the first end record into it).
fw::Bytes two_end_records_zip();

} // namespace zip_test
