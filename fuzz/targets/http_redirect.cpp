// Fuzz target: the judgement of a redirect. Input: one byte for the scope (lowest bit set:
// Secure, else SameOrigin), the current address, NUL, the Location. A redirect never leaves the
// origin when the scope forbids it, https never goes on to http, and the address followed is
// the one judged: its href reads back as itself with our parser and names the same scheme,
// host and port for libcurl, which is handed that text. Only 301, 302, 303, 307 and 308 are
// followed at all.
#include <framework/http/detail/redirect.hpp>

#include <curl/curl.h>
#include <fuzz_check.hpp>

#include <memory>
#include <string>

namespace {

using fw::Url;
using fw::http::RedirectScope;
using fw::http::detail::RedirectJudgement;
using Verdict = RedirectJudgement::Verdict;

bool web(const Url& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// libcurl's reading of the text it is handed; when it reads one, it must be our address.
void check_curl_agrees(const Url& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    FUZZ_CHECK(handle != nullptr);
    if (curl_url_set(handle.get(), CURLUPART_URL, url.href().c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
        return; // curl refuses it: nothing is sent anywhere
    auto part = [&](CURLUPart which, unsigned flags) {
        char* text = nullptr;
        std::string value;
        if (curl_url_get(handle.get(), which, &text, flags) == CURLUE_OK && text != nullptr)
            value = text;
        curl_free(text);
        return value;
    };
    FUZZ_CHECK(lowered(part(CURLUPART_SCHEME, 0)) == url.scheme());
    FUZZ_CHECK(lowered(part(CURLUPART_HOST, 0)) == url.host());
    FUZZ_CHECK(part(CURLUPART_PORT, CURLU_DEFAULT_PORT) == std::to_string(*url.port_or_default()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const RedirectScope scope =
        (data[0] & 1) != 0 ? RedirectScope::Secure : RedirectScope::SameOrigin;
    const auto parts = fuzz::split(fuzz::text_of(data + 1, size - 1), '\0', 2);
    if (parts.size() != 2)
        return 0;
    auto current = Url::parse(parts[0]);
    if (!current || !web(*current))
        return 0;
    const auto judged = fw::http::detail::judge_redirect(*current, parts[1], scope);
    const auto resolved = Url::parse(parts[1], &*current);

    FUZZ_CHECK((judged.verdict == Verdict::Unreadable) == !resolved.has_value());
    FUZZ_CHECK(judged.next.has_value() == resolved.has_value());
    if (!resolved) {
        FUZZ_CHECK(judged.problem == resolved.error());
        return 0;
    }
    FUZZ_CHECK(judged.next->href() == resolved->href());
    if (scope == RedirectScope::SameOrigin) {
        FUZZ_CHECK(judged.verdict == Verdict::Follow || judged.verdict == Verdict::Answer);
        FUZZ_CHECK((judged.verdict == Verdict::Follow) ==
                   (web(*resolved) && resolved->origin() == current->origin()));
    } else {
        FUZZ_CHECK(judged.verdict == Verdict::Follow || judged.verdict == Verdict::Insecure);
    }
    if (judged.verdict != Verdict::Follow)
        return 0;

    const Url& next = *judged.next;
    FUZZ_CHECK(web(next));
    FUZZ_CHECK(current->scheme() != "https" || next.scheme() == "https");
    if (scope == RedirectScope::SameOrigin)
        FUZZ_CHECK(next.origin() == current->origin());
    // What is sent is exactly what was judged.
    auto again = Url::parse(next.href());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->href() == next.href());
    FUZZ_CHECK(again->origin() == next.origin());
    check_curl_agrees(next);

    for (int status = 0; status <= 999; ++status) {
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        FUZZ_CHECK(fw::http::detail::is_followed_redirect(static_cast<std::uint16_t>(status)) ==
                   redirect);
    }
    // 303 drops the body of everything but GET and HEAD, 301 and 302 that of a POST.
    for (std::uint16_t status : {301, 302, 303, 307, 308})
        for (const char* method : {"GET", "HEAD", "POST", "PUT"}) {
            auto after = fw::http::detail::method_after(status, method);
            FUZZ_CHECK(after.keeps_body == (after.method == method));
            FUZZ_CHECK(status < 307 || after.keeps_body);
        }
    return 0;
}
