// Reading the head of an HTTP answer from the lines libcurl hands over: a status counts only
// once the head that carries it has ended. Internal to the HTTP client (and its fuzz target).
#pragma once

#include <framework/http/http.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace fw::http::detail {

// The head of one answer, line by line: its status line, its header lines and the empty line
// that ends it. Interim answers (1xx) are read and dropped. A line is taken for a status line
// only where a head begins (the first line, or the one after an interim head); elsewhere a line
// that begins "HTTP/" is a header, or a trailer after the head. A plain value: it lives on the
// thread of the transfer that feeds it.
class HeadReader {
  public:
    enum class Step {
        Began,    // a status line: a new answer begins, what was read before is dropped
        Line,     // a header line, or a line that is not part of a head
        Interim,  // the end of an interim head (1xx)
        Complete, // the end of a final head: status() is set
        // The first line of a head that is not a status line ("HTTP/", then exactly three digits
        // after its first space, then a space or the end of the line): what follows is not an
        // HTTP answer. What was read before is dropped, as for Began, and the next line is
        // again taken for the first line of a head.
        Unreadable,
    };

    Step feed(std::string_view line);

    // The status of the final head once it has ended; 0 before that.
    std::uint16_t status() const { return status_; }
    bool complete() const { return status_ != 0; }
    // The header lines of the current answer, names as sent, values without surrounding blanks.
    const Headers& headers() const { return headers_; }
    // The announced length (Content-Length), when the head gave a readable one.
    std::optional<std::uint64_t> content_length() const { return content_length_; }
    // The first Location header of the current answer.
    std::optional<std::string_view> location() const;

  private:
    bool in_head_ = false;      // a status line was read and its head has not ended
    std::uint16_t pending_ = 0; // the status that line names
    std::uint16_t status_ = 0;
    Headers headers_;
    std::optional<std::uint64_t> content_length_;
};

} // namespace fw::http::detail
