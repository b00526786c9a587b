// What a built updater knows: the trusted key, the running version, the endpoints, the request
// settings and where packages go (internal to the updater).
#pragma once

#include <framework/http/http.hpp>
#include <framework/updater/detail/release.hpp>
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

} // namespace fw::updater
