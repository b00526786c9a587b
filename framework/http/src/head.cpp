// The head of an HTTP answer read line by line.
#include <framework/base/ascii.hpp>
#include <framework/http/detail/head.hpp>

#include <charconv>
#include <optional>

namespace fw::http::detail {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The status a status line names: exactly three digits after its first space, followed by a
// space or the end of the line ("HTTP/1.1 3020" names none).
std::optional<std::uint16_t> status_of(std::string_view line) {
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    auto space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    auto rest = line.substr(space + 1);
    if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' '))
        return std::nullopt;
    std::uint16_t value = 0;
    for (char c : rest.substr(0, 3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
    }
    return value;
}

} // namespace

HeadReader::Step HeadReader::feed(std::string_view line) {
    // What follows a complete head (trailers of a chunked body) is not part of it, whatever it
    // looks like.
    if (status_ != 0)
        return Step::Line;
    // The first line of a head is its status line; a line that merely looks like one anywhere
    // else is a header like any other.
    if (!in_head_) {
        headers_.clear();
        content_length_.reset();
        auto status = line.starts_with("HTTP/") ? status_of(line) : std::nullopt;
        if (!status)
            return Step::Unreadable;
        pending_ = *status;
        in_head_ = true;
        return Step::Began;
    }
    // Only a whole line may end the head: a piece cut off before its line break never does.
    if (trim(line).empty() && line.ends_with('\n')) {
        if (pending_ < 200) {
            in_head_ = false; // an interim answer such as 100; the final one is still to come
            headers_.clear();
            content_length_.reset();
            return Step::Interim;
        }
        status_ = pending_;
        return Step::Complete;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return Step::Line;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (ascii::iequals(name, "content-length")) {
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc{} && end == value.data() + value.size())
            content_length_ = length;
    }
    headers_.emplace_back(std::string(name), std::string(value));
    return Step::Line;
}

std::optional<std::string_view> HeadReader::location() const {
    for (const auto& [name, value] : headers_)
        if (ascii::iequals(name, "location"))
            return value;
    return std::nullopt;
}

} // namespace fw::http::detail
