// The web-asset provider over a fixed table of files.
#include <framework/testing/map_assets.hpp>

namespace fw::testing {

// Serves web assets from files_, a table mapping each key to its text.
std::optional<Bytes> MapAssets::get(std::string_view key) const {
    auto found = files_.find(std::string(key));
    if (found == files_.end())
        return std::nullopt;
    // Copies the text, so the returned bytes do not depend on files_.
    return Bytes(found->second.begin(), found->second.end());
}

void MapAssets::iter(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
    for (const auto& [key, text] : files_)
        visit(key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Ignores the key: every asset gets the same hash list.
std::vector<std::string> MapAssets::csp_hashes(std::string_view) const {
    return csp_hashes_;
}

} // namespace fw::testing
