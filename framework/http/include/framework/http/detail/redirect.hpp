// Following a redirect: where its Location leads from the current address, whether the
// request's scope lets it go there, and how the method changes. Internal to the HTTP client
// (and its fuzz target); pure functions on our own URL parser.
#pragma once

#include <framework/base/url.hpp>
#include <framework/http/http.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::http::detail {

struct RedirectJudgement {
    enum class Verdict {
        Follow,     // send the next request to `next`, exactly its href
        Answer,     // leaves the origin under SameOrigin: the redirect itself is the answer
        Insecure,   // under Secure: not http or https, or https going on to http
        Unreadable, // the Location is not a URL, not even relative to the current address
    };
    Verdict verdict = Verdict::Unreadable;
    // The address the Location resolves to; none when it is Unreadable.
    std::optional<Url> next;
    // The URL parser's message when it is Unreadable.
    std::string problem;
};

// Whether an answer of this status with a Location header is a redirect to follow: 301, 302,
// 303, 307 and 308 only; any other status is the answer itself.
bool is_followed_redirect(std::uint16_t status);

// Resolves `location` against `current` (an http or https address) and judges it by `scope`.
RedirectJudgement judge_redirect(const Url& current, std::string_view location,
                                 RedirectScope scope);

// The method of the next hop, and whether the body goes with it: 303 turns every method but
// GET and HEAD into a GET without body, 301 and 302 turn a POST into one; 307 and 308 repeat
// the request as it was.
struct NextMethod {
    std::string method;
    bool keeps_body = true;
};
NextMethod method_after(std::uint16_t status, std::string_view method);

} // namespace fw::http::detail
