// Fuzz target: the URL parser, alone and against a base, and the query and fragment setters.
// Input: the URL text, then optionally NUL and a query text, then NUL and a fragment text.
#include <framework/base/url.hpp>

#include <fuzz_check.hpp>

namespace {

using fw::Url;

bool printable_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// A parsed URL reads back as itself: its text parses to the same URL, piece by piece.
void check_stable(const Url& url) {
    FUZZ_CHECK(printable_ascii(url.href()));
    auto again = Url::parse(url.href());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->href() == url.href());
    FUZZ_CHECK(again->scheme() == url.scheme());
    FUZZ_CHECK(again->host() == url.host());
    FUZZ_CHECK(again->port() == url.port());
    FUZZ_CHECK(again->path() == url.path());
    FUZZ_CHECK(again->query() == url.query());
    FUZZ_CHECK(again->fragment() == url.fragment());
    FUZZ_CHECK(again->origin() == url.origin());
}

// Invalid UTF-8 is read as U+FFFD before anything else: a tab or a newline inside a broken
// sequence must not join its halves into a character.
void check_same_as_repaired(std::string_view input, const std::expected<Url, std::string>& url,
                            const Url* base) {
    const auto repaired = Url::parse(fw::utf8_lossy(input), base);
    FUZZ_CHECK(repaired.has_value() == url.has_value());
    if (url)
        FUZZ_CHECK(repaired->href() == url->href());
}

void check_setters(Url url, std::optional<std::string_view> query,
                   std::optional<std::string_view> fragment) {
    if (query) {
        url.set_query(*query);
        FUZZ_CHECK(url.query().has_value());
        check_stable(url);
        url.set_query(std::nullopt);
        FUZZ_CHECK(!url.query().has_value());
        check_stable(url);
        // The setter reads its text as the parser reads a query.
        auto whole = url;
        whole.set_query(fw::utf8_lossy(*query));
        url.set_query(*query);
        FUZZ_CHECK(whole.href() == url.href());
    }
    if (fragment) {
        url.set_fragment(*fragment);
        FUZZ_CHECK(url.fragment().has_value());
        check_stable(url);
        auto whole = url;
        whole.set_fragment(fw::utf8_lossy(*fragment));
        FUZZ_CHECK(whole.href() == url.href());
        url.set_fragment(std::nullopt);
        FUZZ_CHECK(!url.fragment().has_value());
        check_stable(url);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split(fuzz::text_of(data, size), '\0', 3);
    const std::string_view input = parts[0];
    const std::optional<std::string_view> query =
        parts.size() > 1 ? std::optional(parts[1]) : std::nullopt;
    const std::optional<std::string_view> fragment =
        parts.size() > 2 ? std::optional(parts[2]) : std::nullopt;

    static const Url base = *Url::parse("https://chat.orvane.com/a/b/c?q=1#top");
    for (const Url* against : {static_cast<const Url*>(nullptr), &base}) {
        auto url = Url::parse(input, against);
        check_same_as_repaired(input, url, against);
        if (!url)
            continue;
        check_stable(*url);
        if (!url->has_opaque_path())
            check_setters(*url, query, fragment);
    }
    return 0;
}
