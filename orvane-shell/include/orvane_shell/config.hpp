// The static application spec registered at start-up and the base URLs derived from it and
// from the environment.
#pragma once

#include <string>
#include <string_view>

namespace orvane_shell {

// The application's static description, fixed at build time.
struct Spec {
    std::string_view name;
    std::string_view slug;
    std::string_view identifier;
    std::string_view scheme;
    std::string_view web_url;
    std::string_view agent;
    std::string_view settings_path;
    double width;
    double height;
    double min_width;
    double min_height;
};

// What a release fixes besides the application's fixed description: its version, and the key
// and label its web bundles are signed with. A program registers its own; otherwise the build
// settings hold.
struct Release {
    std::string_view version;
    std::string_view bundle_key;   // base64 of the 32-byte Ed25519 public key
    std::string_view bundle_label; // the signature label, "{slug}" standing for the product
};

// The application version the shell reports (user agent, page global, update requests).
std::string_view app_version();
// The shell's interface level, compared with a web bundle's minimum shell level.
inline constexpr int SHELL_LEVEL = 1;

// The user agent of every HTTP request: the agent token, "/" and the version.
std::string user_agent();

namespace config {

// Registers `spec` (which must outlive the process); the first call wins.
void set(const Spec& spec);
// The registered spec; a fatal stop when none is registered.
const Spec& spec();
// Registers `release` (which must outlive the process) before anything reads it; the first
// call wins.
void set_release(const Release& release);
// The registered release, else the one of the build settings.
const Release& release();
// An environment variable's value when it begins with "http://" or "https://", else
// `fallback`; every trailing "/" removed in both cases.
std::string env_url(const char* name, std::string_view fallback);
// The sign-in base URL (ORVANE_AUTH or the built-in sign-in origin), computed once.
std::string auth_base();
// True when `host` is the maker's site domain or a host under it.
bool orvane_site(std::string_view host);

} // namespace config

// The API base URL (ORVANE_API or the web client's origin), computed once.
const std::string& api_base();
// The lower-cased host of api_base(), empty when it has none; computed once.
const std::string& api_host();

} // namespace orvane_shell
