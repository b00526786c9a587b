// Fuzz target: the in-app paths of links, as deep links, launch URLs, second launches and the
// page's own links reach them. Input: a URL text. An in-app path begins with "/" and names no
// host: read on a page of the program, as written and after any number of percent-decodings,
// it stays on that page's origin. The URL's text as the parser writes it (what a deep link
// hands on) gives the same path, a sign-in return link has none, and a URL with a path is
// diverted by the navigation policy unless it is the program's own content.
#include <orvane_shell/config.hpp>
#include <orvane_shell/links.hpp>

#include <framework/base/url.hpp>

#include <fuzz_check.hpp>
#include <shell/test_spec.hpp>
#include <stays_on_page.hpp>

namespace {

using fw::Url;
namespace links = orvane_shell::links;

void register_spec() {
    static const bool registered = [] {
        static constexpr orvane_shell::Spec SPEC = shell_test::spec_with();
        orvane_shell::config::set(SPEC);
        return true;
    }();
    (void)registered;
}

// Pages the path may be opened on: the own content and the web client's origin.
const std::vector<Url>& pages() {
    static const std::vector<Url> made = [] {
        std::vector<Url> urls{*Url::parse("app://localhost/index.html")};
        if (auto web = Url::parse("https://" + orvane_shell::api_host() + "/c/1?x=2"))
            urls.push_back(*web);
        return urls;
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    register_spec();
    const auto text = fuzz::text_of(data, size);
    auto url = Url::parse(text);
    if (!url) {
        FUZZ_CHECK(links::judge_navigation(text) == fw::NavigationVerdict::Refuse);
        return 0;
    }
    const auto path = links::app_path(*url);
    if (url->scheme() == "orvane-chat" && url->has_host() && url->host() == "auth")
        FUZZ_CHECK(!path);

    auto again = Url::parse(url->href());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(links::app_path(*again) == path);
    if (!path)
        return 0;

    FUZZ_CHECK(path->starts_with('/'));
    FUZZ_CHECK(!path->starts_with("//") && !path->starts_with("/\\"));
    fuzz::check_stays_on_pages(*path, pages());
    if (!links::in_app(*url))
        FUZZ_CHECK(links::judge_navigation(*url) == fw::NavigationVerdict::Divert);
    return 0;
}
