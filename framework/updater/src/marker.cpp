// The installation marker: the file that the install step writes into an installed tree, naming
// the program and its version, by which self-update knows a folder it may replace.
#include <framework/updater/updater.hpp>

#include <fstream>
#include <iterator>

namespace fw::updater {
namespace {

// A marker is two short lines; anything much larger is not one.
constexpr std::size_t MAX_MARKER_BYTES = 4096;

// Strips spaces and tabs from both ends, and a trailing carriage return too, so lines ended by
// CRLF parse like lines ended by LF.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// The identifier becomes one folder name under `share` in `marker_path`, so refusing empty, ".",
// "..", '/' and NUL keeps that path one plain segment inside the tree.
bool usable_identifier(std::string_view identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string_view::npos &&
           identifier.find('\0') == std::string_view::npos;
}

std::filesystem::path marker_path(std::string_view identifier) {
    return std::filesystem::path("share") / std::string(identifier) / std::string(MARKER_NAME);
}

std::expected<InstallationMarker, std::string> parse_marker(std::string_view text) {
    if (text.size() > MAX_MARKER_BYTES)
        return std::unexpected("it is larger than a marker");
    std::optional<std::string> identifier;
    std::optional<SemVer> version;
    // Each pass takes the text up to the next newline; a final line without a newline ends at the
    // text's end, and text ending in "\n" yields no extra line because `start` then equals the
    // size.
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first '=' splits, so a value may hold '='; "version = 1.2.3" gives key
        // `version` and value `1.2.3` after trimming.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::unexpected("the line `" + std::string(line) + "` is not KEY=VALUE");
        const auto key = trimmed(line.substr(0, equals));
        const auto value = trimmed(line.substr(equals + 1));
        if (key == "identifier") {
            if (identifier)
                return std::unexpected("it names the identifier twice");
            identifier = std::string(value);
        } else if (key == "version") {
            if (version)
                return std::unexpected("it names the version twice");
            version = parse_semver(value);
            if (!version)
                return std::unexpected("the version `" + std::string(value) +
                                       "` is not a semantic version");
        }
        // Other keys belong to later writers and are left to them.
    }
    // A line `identifier=` with an empty value counts as naming no identifier.
    if (!identifier || identifier->empty())
        return std::unexpected("it names no identifier");
    if (!version)
        return std::unexpected("it names no version");
    return InstallationMarker{std::move(*identifier), std::move(*version)};
}

std::expected<InstallationMarker, std::string> read_marker(const std::filesystem::path& tree,
                                                           std::string_view identifier) {
    const auto file = tree / marker_path(identifier);
    std::error_code error;
    // `is_regular_file` follows links, so this alone would accept a marker reached through one;
    // the walk below refuses that case.
    if (!std::filesystem::is_regular_file(file, error))
        return std::unexpected("it has no installation marker for " + std::string(identifier));
    // The marker must lie in the tree itself: a link on its way could borrow another tree's.
    auto step = tree;
    // Checks `share`, then `share/<identifier>`, then the marker file itself, each with
    // `is_symlink`, which does not follow the last link it looks at.
    for (const auto& part : marker_path(identifier)) {
        step /= part;
        if (std::filesystem::is_symlink(step, error))
            return std::unexpected("its installation marker for " + std::string(identifier) +
                                   " lies behind a link");
    }
    std::ifstream in(file, std::ios::binary);
    std::string text;
    // One byte past the limit is read, so an oversized file yields text longer than
    // `MAX_MARKER_BYTES` and `parse_marker` refuses it; a 5000-byte file gives 4097 bytes.
    text.resize(MAX_MARKER_BYTES + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad())
        return std::unexpected("its installation marker cannot be read");
    // A short file sets only the fail bit, not `bad`, and `gcount` gives the bytes actually read.
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto marker = parse_marker(text);
    if (!marker)
        return std::unexpected("its installation marker is not usable: " + marker.error());
    // The marker's identifier must equal the requested one exactly, so a tree installed for
    // another program is refused.
    if (marker->identifier != identifier)
        return std::unexpected("it is an installation of " + marker->identifier + ", not of " +
                               std::string(identifier));
    return marker;
}

} // namespace fw::updater
