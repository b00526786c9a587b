// What a built updater knows: the trusted key, the running version, the endpoints, the request
// settings and where packages go (internal to the updater).
#pragma once

#include <framework/http/http.hpp>
#include <framework/updater/minisign.hpp>
#include <framework/updater/updater.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace fw::updater {

// Thread: any; immutable once built.
struct Target {
    minisign::PublicKey key;
    SemVer current;
    std::vector<Url> endpoints;
    http::Headers headers;
    std::optional<std::chrono::milliseconds> timeout;
    VersionComparator compare;
    std::optional<std::filesystem::path> install_dir;
    std::string identifier; // the installation marker must name it
    std::uint64_t max_installed_bytes;
    http::Client client;
};

namespace detail {

// The parts of a release manifest the updater uses.
struct Release {
    SemVer version;
    std::string url;
    std::string signature;
};

// Reads the updater's release manifest for this platform.
std::expected<Release, std::string> read_release(const Json& manifest);

// The endpoint with the platform words and the running version filled in.
std::string fill_endpoint(const Url& endpoint, const SemVer& current);

// The default rule: offer a release of higher precedence.
bool newer(const SemVer& current, const SemVer& release);

// "404 Not Found" and the like; the bare number for a code without a known phrase.
std::string status_text(std::uint16_t status);

} // namespace detail
} // namespace fw::updater
