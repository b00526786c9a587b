// The updater's release manifest: reading it, filling endpoint placeholders and the default
// version rule.
#include "target.hpp"

#include <algorithm>
#include <charconv>

namespace fw::updater::detail {
namespace {

// This is the key looked up in the manifest's platforms object. For example, target linux and arch
// x86_64 give linux-x86_64.
std::string platform_key() {
    return std::string(TARGET_NAME) + "-" + std::string(ARCH_NAME);
}

// The member must be a non-empty string. `where` names the enclosing object in the error, as in
// "the release manifest's package for linux-x86_64 has no url".
std::expected<std::string, std::string>
text_member(const json::Record& record, std::string_view field, std::string_view where) {
    const Json* value = record.get(field);
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty())
        return std::unexpected("the release manifest's " + std::string(where) + " has no " +
                               std::string(field));
    return value->get<std::string>();
}

void replace_all(std::string& text, std::string_view word, std::string_view by) {
    // The search resumes after the inserted text, so a replacement that itself contains `word` is
    // not replaced again, and the loop always ends.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
        text.replace(at, word.size(), by);
}

// An empty identifier is not numeric, so compare_pre compares it as text.
bool numeric(std::string_view identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
}

// Pre-release precedence: identifiers compared one by one, numbers numerically and below
// words; a longer list wins a tie.
int compare_pre(std::string_view a, std::string_view b) {
    if (a == b)
        return 0;
    if (a.empty())
        return 1; // a release ranks above its pre-releases
    if (b.empty())
        return -1;
    while (true) {
        auto a_end = a.find('.');
        auto b_end = b.find('.');
        auto x = a.substr(0, a_end);
        auto y = b.substr(0, b_end);
        if (x != y) {
            bool xn = numeric(x), yn = numeric(y);
            if (xn && yn) {
                // Two numbers compare by length first, then digit by digit: 9 ranks below 10
                // because it is shorter, and 12 ranks below 19 at equal length.
                if (x.size() != y.size())
                    return x.size() < y.size() ? -1 : 1;
                return x < y ? -1 : 1;
            }
            // A numeric identifier ranks below a word, so 1 ranks below alpha.
            if (xn != yn)
                return xn ? -1 : 1;
            return x < y ? -1 : 1;
        }
        // At least one list has ended with all identifiers equal so far. The shorter list ranks
        // lower, so alpha ranks below alpha.1.
        if (a_end == std::string_view::npos || b_end == std::string_view::npos) {
            if (a_end == b_end)
                return 0;
            return a_end == std::string_view::npos ? -1 : 1;
        }
        a.remove_prefix(a_end + 1);
        b.remove_prefix(b_end + 1);
    }
}

} // namespace

std::expected<Release, std::string> read_release(const Json& manifest) {
    auto top = json::Record::read(manifest, {"version", "platforms"}, false);
    if (!top)
        return std::unexpected("the release manifest is not an object");
    const Json* version = top->get("version");
    if (version == nullptr || !version->is_string())
        return std::unexpected("the release manifest has no version");
    // The version must parse as a semantic version; a string such as 1.2 is refused with the text
    // quoted in the error.
    auto parsed = parse_semver(version->get_ref<const std::string&>());
    if (!parsed)
        return std::unexpected("the release manifest's version `" + version->get<std::string>() +
                               "` is not a semantic version");

    const Json* platforms = top->get("platforms");
    if (platforms == nullptr || !platforms->is_object())
        return std::unexpected("the release manifest has no platforms");
    auto key = platform_key();
    // Only the running build's own platform entry is read; the other entries are never looked at.
    if (!platforms->contains(key))
        return std::unexpected("the release manifest offers no package for " + key);
    auto package = json::Record::read(platforms->at(key), {"url", "signature"}, false);
    if (!package)
        return std::unexpected("the release manifest's package for " + key + " is not an object");
    auto url = text_member(*package, "url", "package for " + key);
    if (!url)
        return std::unexpected(url.error());
    auto signature = text_member(*package, "signature", "package for " + key);
    if (!signature)
        return std::unexpected(signature.error());
    return Release{*parsed, std::move(*url), std::move(*signature)};
}

std::string fill_endpoint(const Url& endpoint, const SemVer& current) {
    std::string text = endpoint.href();
    const std::pair<std::string_view, std::string> words[] = {{"target", std::string(TARGET_NAME)},
                                                              {"arch", std::string(ARCH_NAME)},
                                                              {"current_version", current.text()}};
    for (const auto& [word, value] : words) {
        // The URL parser percent-encodes braces in the path but keeps them in the query.
        replace_all(text, "{{" + std::string(word) + "}}", value);
        replace_all(text, "%7B%7B" + std::string(word) + "%7D%7D", value);
    }
    return text;
}

// This is the default comparator. Major, minor and patch compare numerically in turn, and only
// when all three match does the pre-release decide. So 1.3.0 beats 1.2.9, and 1.2.0 beats
// 1.2.0-rc.1.
bool newer(const SemVer& current, const SemVer& release) {
    if (release.major != current.major)
        return release.major > current.major;
    if (release.minor != current.minor)
        return release.minor > current.minor;
    if (release.patch != current.patch)
        return release.patch > current.patch;
    // A positive result means the release ranks above current. Equal versions give 0, so they are
    // not newer.
    return compare_pre(release.pre, current.pre) > 0;
}

// Gives the code with its reason phrase, such as "404 Not Found". A code not in the table, such as
// 599, comes back as digits alone.
std::string status_text(std::uint16_t status) {
    static constexpr std::pair<std::uint16_t, std::string_view> phrases[] = {
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
        {511, "Network Authentication Required"}};
    // A linear scan is enough for a table of this size.
    for (const auto& [code, phrase] : phrases)
        if (code == status)
            return std::to_string(code) + " " + std::string(phrase);
    return std::to_string(status);
}

} // namespace fw::updater::detail
