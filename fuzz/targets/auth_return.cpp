// Fuzz target: the sign-in return link. Input: the link's text, after "orvane-chat://auth"
// unless the input opens with "orvane-chat" itself. A link is taken only with the exact prefix
// and a valid code, and its `to` names no host: it begins with "/" and, read on a page of the
// program as written or after any number of percent-decodings, stays on that page's origin.
#include <orvane_client/pkce.hpp>

#include <framework/base/url.hpp>

#include <fuzz_check.hpp>
#include <stays_on_page.hpp>

#include <algorithm>

namespace {

using fw::Url;

constexpr std::string_view SCHEME = "orvane-chat";

// Pages a return's `to` may be opened on: the own content and the web client's origin.
const Url PAGES[] = {*Url::parse("app://localhost/index.html"),
                     *Url::parse("https://chat.orvane.com/c/1?x=2")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::text_of(data, size);
    const std::string link =
        input.starts_with(SCHEME) ? std::string(input) : "orvane-chat://auth" + std::string(input);
    const auto taken = orvane_client::pkce::parse_auth_return(link, SCHEME);
    if (!taken)
        return 0;

    FUZZ_CHECK(link.starts_with("orvane-chat://auth"));
    FUZZ_CHECK(link.find('#') != std::string::npos);
    FUZZ_CHECK(taken->code.size() == 64);
    FUZZ_CHECK(std::ranges::all_of(
        taken->code, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    FUZZ_CHECK(taken->to.starts_with('/'));
    FUZZ_CHECK(!taken->to.starts_with("//") && !taken->to.starts_with("/\\"));
    FUZZ_CHECK(fw::utf8_lossy(taken->to) == taken->to);
    fuzz::check_stays_on_pages(taken->to, PAGES);
    return 0;
}
