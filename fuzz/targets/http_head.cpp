// Fuzz target: the head of an HTTP answer, fed line by line as libcurl hands it over (the
// input cut after each line break; the last piece may be cut off). A status counts only from a
// whole head: it is set by an empty line that ends a head begun by a final status line, it is
// that line's status, and it stays for good (what follows are trailers). A head begins with the
// first line or the line after an interim head, and only there is a line a status line: one
// that names a status ("HTTP/", exactly three digits after its first space, then a space or the
// end of the line); any other line there is unreadable, and anywhere else a line that begins
// "HTTP/" is a header or a trailer.
#include <framework/http/detail/head.hpp>

#include <fuzz_check.hpp>

#include <string>

namespace {

using fw::http::detail::HeadReader;

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The status a status line names: exactly three digits after its first space, then a space or
// the end of the line (its line break, or the end of a piece cut off); -1 when it names none.
int named_status(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return -1;
    int value = 0;
    for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    std::string_view after = line.substr(space + 4);
    if (after.empty() || after == "\n" || after == "\r" || after == "\r\n" || after[0] == ' ')
        return value;
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::text_of(data, size);
    HeadReader head;
    bool in_head = false; // a status line was read and its head has not ended
    int began = -1;       // the status the last status line named
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = end == std::string_view::npos ? rest : rest.substr(0, end + 1);
        rest.remove_prefix(line.size());
        const std::uint16_t before = head.status();
        const bool at_head_start = before == 0 && !in_head;
        const auto step = head.feed(line);
        switch (step) {
        case HeadReader::Step::Began:
            // Only where a head begins, and only a line that names a status.
            FUZZ_CHECK(at_head_start);
            FUZZ_CHECK(line.starts_with("HTTP/"));
            FUZZ_CHECK(head.status() == 0);
            FUZZ_CHECK(head.headers().empty());
            began = named_status(line);
            FUZZ_CHECK(began >= 0);
            in_head = true;
            break;
        case HeadReader::Step::Unreadable:
            // Where a head begins, any line that is not a status line.
            FUZZ_CHECK(at_head_start);
            FUZZ_CHECK(!line.starts_with("HTTP/") || named_status(line) == -1);
            FUZZ_CHECK(head.status() == 0);
            FUZZ_CHECK(head.headers().empty());
            break;
        case HeadReader::Step::Complete:
            FUZZ_CHECK(in_head && before == 0);
            FUZZ_CHECK(blank(line) && line.ends_with('\n'));
            FUZZ_CHECK(head.status() == began);
            FUZZ_CHECK(head.status() >= 200 && head.status() <= 999);
            in_head = false;
            break;
        case HeadReader::Step::Interim:
            FUZZ_CHECK(in_head);
            FUZZ_CHECK(blank(line) && line.ends_with('\n'));
            FUZZ_CHECK(head.status() == 0);
            FUZZ_CHECK(head.headers().empty());
            FUZZ_CHECK(began < 200);
            in_head = false; // the next head needs its own status line
            break;
        case HeadReader::Step::Line:
            // Inside a head or after the final one, whatever the line looks like; it never sets
            // or changes the status.
            FUZZ_CHECK(!at_head_start);
            FUZZ_CHECK(head.status() == before);
            break;
        }
        FUZZ_CHECK(head.complete() == (head.status() != 0));
    }
    return 0;
}
