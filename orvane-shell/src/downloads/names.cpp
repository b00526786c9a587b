// Download names: the raw name a download asks for, its cleaned form and the first free
// numbered variant in the Downloads folder.
#include <orvane_shell/detail/unicode_space.hpp>
#include <orvane_shell/downloads.hpp>

#include <framework/base/url.hpp>

#include <sys/stat.h>

#include <cstdlib>

namespace orvane_shell::downloads {

namespace fs = std::filesystem;

namespace {
constexpr int FIRST_NUMBER = 2;
constexpr int LAST_NUMBER = 999;

// Free when the file system cannot describe it, following links (any failure counts).
bool is_free(const fs::path& candidate) {
    struct stat info {};
    return ::stat(candidate.c_str(), &info) != 0;
}
} // namespace

fs::path folder() {
    const char* home = std::getenv("HOME");
    return fs::path(home == nullptr ? "" : home) / "Downloads";
}

std::string raw_name(const fs::path& destination, std::string_view url) {
    const auto last = destination.filename().string();
    // "." and ".." name folders, not files: such a destination has no usable last component.
    if (!last.empty() && last != "." && last != "..")
        return fw::utf8_lossy(last);
    auto parsed = fw::Url::parse(url);
    if (!parsed || parsed->has_opaque_path())
        return {};
    const auto path = parsed->path();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clean_name(std::string_view raw) {
    std::string name(raw);
    for (char& c : name)
        if (c == '/' || c == ':' || c == '\\')
            c = '-';
    if (text::only_unicode_space(name) || name == "." || name == "..")
        return "download";
    return name;
}

std::pair<std::string, std::string> split_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::optional<fs::path> free_destination(const fs::path& downloads, const std::string& name) {
    auto first = downloads / name;
    if (is_free(first))
        return first;
    const auto [stem, extension] = split_name(name);
    for (int n = FIRST_NUMBER; n <= LAST_NUMBER; ++n) {
        auto candidate = downloads / (stem + " (" + std::to_string(n) + ")" + extension);
        if (is_free(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace orvane_shell::downloads
