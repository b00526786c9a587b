// Recognising the sign-in return link: the exact scheme and host prefix, an empty head or a
// query, a fragment whose last "code" is 64 lower-case hexadecimal digits, and a "to" that
// stays inside the program.
#include <orvane_client/pkce.hpp>

#include <framework/base/url.hpp>

#include <algorithm>

namespace orvane_client::pkce {
namespace {

bool valid_code(std::string_view code) {
    return code.size() == 64 && std::ranges::all_of(code, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool valid_head(std::string_view head) {
    return head.empty() || head == "/" || head.starts_with('?') || head.starts_with("/?");
}

// True when a URL parser reading `path` on a page of the program would take what follows its
// leading "/" as a host: "//x", or "/\x" (a backslash is a slash in http and https URLs), also
// with tabs or newlines between them, which the parser drops wherever they stand.
bool names_a_host(std::string_view path) {
    std::string first_two;
    for (char c : path) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        first_two.push_back(c);
        if (first_two.size() == 2)
            break;
    }
    return first_two.size() == 2 && first_two[0] == '/' &&
           (first_two[1] == '/' || first_two[1] == '\\');
}

} // namespace

bool in_app_path(std::string_view path) {
    if (!path.starts_with('/'))
        return false;
    std::string form(path);
    for (;;) {
        if (names_a_host(form))
            return false;
        std::string decoded = fw::percent_decode(form);
        if (decoded == form)
            return true;
        form = std::move(decoded); // shorter each round, so this ends
    }
}

std::optional<AuthReturn> parse_auth_return(std::string_view url, std::string_view scheme) {
    std::string prefix = std::string(scheme) + "://auth";
    if (!url.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = url.substr(prefix.size());
    auto hash = rest.find('#');
    if (hash == std::string_view::npos || !valid_head(rest.substr(0, hash)))
        return std::nullopt;

    std::optional<std::string> code;
    std::optional<std::string> to;
    for (auto& [key, value] : fw::form_urldecode(rest.substr(hash + 1))) {
        if (key == "code")
            code = std::move(value);
        else if (key == "to")
            to = std::move(value);
    }
    if (!code || !valid_code(*code))
        return std::nullopt;
    return AuthReturn{std::move(*code), to && in_app_path(*to) ? std::move(*to) : "/"};
}

} // namespace orvane_client::pkce
