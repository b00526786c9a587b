// Semantic version parsing and text.
#include <framework/base/semver.hpp>

#include <charconv>

namespace fw {
namespace {

// Reads one version field: ASCII digits only, with no leading zero unless the field is just "0".
// An empty field, a sign, trailing text or a value past 64 bits gives nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// True when the text is one or more dot-separated identifiers of ASCII letters, digits and
// hyphens. An empty identifier fails, so "a..b", ".a" or "a." is refused.
bool identifiers_ok(std::string_view text) {
    if (text.empty())
        return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto dot = text.find('.', start);
        auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                     : dot - start);
        if (part.empty())
            return false;
        for (char c : part)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-'))
                return false;
        // The last identifier has no dot after it, so the loop ends here rather than through its
        // condition.
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return true;
}

} // namespace

std::string SemVer::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty())
        out += "-" + pre;
    if (!build.empty())
        out += "+" + build;
    return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // The build suffix is cut off first, at the first '+', so a '-' inside it, as in "1.0.0+a-b",
    // is not taken for a prerelease.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!identifiers_ok(version.build))
            return std::nullopt;
        text = text.substr(0, plus);
    }
    // The first '-' left then starts the prerelease, and later hyphens stay in it: "1.0.0-rc-1"
    // gives pre "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(text.substr(dash + 1));
        if (!identifiers_ok(version.pre))
            return std::nullopt;
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    auto major = number(text.substr(0, first));
    auto minor = number(text.substr(first + 1, second - first - 1));
    auto patch = number(text.substr(second + 1));
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

} // namespace fw
