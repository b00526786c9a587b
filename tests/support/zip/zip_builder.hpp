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
    fw::Bytes bytes() const;

  private:
    std::vector<std::pair<std::string, std::string>> patches_;
    struct Entry {
        std::string name;
        std::string content;
        unsigned mode;
        bool stored;
    };
    bool stored_ = false;
    std::vector<Entry> entries_;
};

} // namespace zip_test
