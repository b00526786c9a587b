// The updater's reading of a release manifest and its request address: the parts of a manifest
// it uses, the endpoint with its placeholders filled in, and the default version rule. Internal
// to the updater (and its fuzz target).
#pragma once

#include <framework/base/json.hpp>
#include <framework/base/semver.hpp>
#include <framework/base/url.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace fw::updater::detail {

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

} // namespace fw::updater::detail
