// The web-asset provider interface and the resolution of a request for the application's own
// content (four candidates, entry-page fallback, media type by file kind).
#pragma once

#include <framework/base/bytes.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Thread: any; implementations are immutable or lock internally.
class AssetProvider {
  public:
    virtual ~AssetProvider() = default;
    // The asset's bytes for a key with one leading "/", or nullopt.
    virtual std::optional<Bytes> get(std::string_view key) const = 0;
    // Every entry as it is stored (key, stored bytes).
    virtual void
    iter(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>&
             visit) const = 0;
    // Content-security-policy hashes of one page.
    virtual std::vector<std::string> csp_hashes(std::string_view key) const = 0;
};

// A provider with no assets.
class EmptyAssets final : public AssetProvider {
  public:
    std::optional<Bytes> get(std::string_view) const override { return std::nullopt; }
    void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&)
        const override {}
    std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

struct ResolvedAsset {
    std::string key;       // the key that was found, with its leading "/"
    Bytes bytes;           // the body to serve
    std::string mime_type; // media type by file kind
};

// Resolves the path of a request URL (still percent-encoded) against `provider`. The error is
// "asset not found: " followed by the path that was looked up.
std::expected<ResolvedAsset, std::string> resolve_asset(const AssetProvider& provider,
                                                        std::string_view url_path);

// Media type of a file by its name's extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view key);

} // namespace fw
