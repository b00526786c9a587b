// The head of an HTTP answer read line by line.
#include <framework/base/ascii.hpp>
#include <framework/http/detail/head.hpp>

#include <charconv>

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

} // namespace

HeadReader::Step HeadReader::feed(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        pending_ = 0;
        status_ = 0;
        headers_.clear();
        content_length_.reset();
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            unsigned value = 0;
            auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
            if (error == std::errc{} && value <= 999)
                pending_ = static_cast<std::uint16_t>(value);
        }
        return Step::Began;
    }
    // What follows a complete head (trailers of a chunked body) is not part of it.
    if (status_ != 0)
        return Step::Line;
    // Only a whole line may end the head: a piece cut off before its line break never does.
    if (trim(line).empty() && line.ends_with('\n')) {
        if (pending_ < 200) {
            pending_ = 0; // an interim answer such as 100; the final one is still to come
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
