// A web-asset provider over a fixed table of files, for tests.
#pragma once

#include <framework/core/assets.hpp>

#include <map>
#include <string>
#include <vector>

namespace fw::testing {

// Serves the given files as they are (keys with their leading "/") and answers every page's
// content-security-policy hashes with the given list. Thread: any; immutable once made.
class MapAssets final : public AssetProvider {
  public:
    explicit MapAssets(std::map<std::string, std::string> files,
                       std::vector<std::string> csp_hashes = {})
        : files_(std::move(files)), csp_hashes_(std::move(csp_hashes)) {}

    std::optional<Bytes> get(std::string_view key) const override;
    void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit)
        const override;
    std::vector<std::string> csp_hashes(std::string_view key) const override;

  private:
    std::map<std::string, std::string> files_;
    std::vector<std::string> csp_hashes_;
};

} // namespace fw::testing
