// The PKCE pair of a sign-in (RFC 7636, S256), the sign-in page address and the recognition of
// the return link that the browser hands back through the application's scheme.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_client::pkce {

// One verifier and its S256 challenge, both 43 characters of unpadded base64url. A plain value:
// it lives wherever it is held (the pending pair of the sign-in state).
struct Pkce {
    std::string verifier;
    std::string challenge;

    // A fresh pair from 32 bytes of the system's secure random generator.
    static Pkce create();
    // The pair of `verifier` (any text): its challenge is computed here.
    static Pkce from_verifier(std::string verifier);
};

// A recognised sign-in return link: the one-time code (64 lower-case hexadecimal digits) and
// the in-app path to show afterwards (begins with "/"; never a path that a URL parser reads as
// another host, such as "//x" or "/\x", not even after percent-decoding).
struct AuthReturn {
    std::string code;
    std::string to;
    friend bool operator==(const AuthReturn&, const AuthReturn&) = default;
};

// The sign-in page: `base` without trailing "/", then "/login/", with the query pairs app,
// native=1 and challenge, form-urlencoded. Fails when that does not give an absolute URL.
std::expected<std::string, std::string> sign_in_url(std::string_view base, std::string_view app,
                                                    std::string_view challenge);

// Whether `path` is a path inside the program: it begins with "/", and neither it nor any
// percent-decoding of it is read by a URL parser on a page of the program as naming a host
// ("//x" or "/\x", also with tabs or newlines between the two), so that a page that decodes it
// again cannot be led to another site.
bool in_app_path(std::string_view path);

// The return link's code and path when `url` is a sign-in return link of `scheme` with a
// valid code; nullopt for any other text.
std::optional<AuthReturn> parse_auth_return(std::string_view url, std::string_view scheme);

} // namespace orvane_client::pkce
