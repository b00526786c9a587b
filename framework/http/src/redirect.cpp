// Judging a redirect with our own URL parser, so that the address we judge is the address we
// send to.
#include <framework/http/detail/redirect.hpp>

namespace fw::http::detail {
namespace {

bool web_scheme(const Url& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}

} // namespace

bool is_followed_redirect(std::uint16_t status) {
    // As browsers and fetch do: 300, 304, 305, 306 and the unassigned codes are answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectJudgement judge_redirect(const Url& current, std::string_view location,
                                 RedirectScope scope) {
    RedirectJudgement judged;
    auto next = Url::parse(location, &current);
    if (!next) {
        judged.verdict = RedirectJudgement::Verdict::Unreadable;
        judged.problem = next.error();
        return judged;
    }
    judged.next = std::move(*next);
    const Url& to = *judged.next;
    switch (scope) {
    case RedirectScope::SameOrigin:
        // The origin of an http or https address is its scheme, host and port.
        judged.verdict = web_scheme(to) && to.origin() == current.origin()
                             ? RedirectJudgement::Verdict::Follow
                             : RedirectJudgement::Verdict::Answer;
        break;
    case RedirectScope::Secure:
        judged.verdict = web_scheme(to) && !(current.scheme() == "https" && to.scheme() != "https")
                             ? RedirectJudgement::Verdict::Follow
                             : RedirectJudgement::Verdict::Insecure;
        break;
    }
    return judged;
}

NextMethod method_after(std::uint16_t status, std::string_view method) {
    if (status == 303 && method != "GET" && method != "HEAD")
        return {"GET", false};
    if ((status == 301 || status == 302) && method == "POST")
        return {"GET", false};
    return {std::string(method), true};
}

} // namespace fw::http::detail
