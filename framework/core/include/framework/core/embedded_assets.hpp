// An asset provider over a constant table compiled into the program: one Brotli stream per
// file, found by exact key through a precomputed open-addressing index.
#pragma once

#include <framework/base/embedded_hash.hpp>
#include <framework/core/assets.hpp>

#include <cstdint>
#include <span>

namespace fw {

struct EmbeddedEntry {
    const char* key;
    const unsigned char* data; // one complete Brotli stream
    std::size_t size;
};

struct EmbeddedTable {
    std::span<const EmbeddedEntry> entries;
    std::span<const std::uint32_t> slots; // entry index + 1, 0 for an empty slot; power-of-two size
};

// Decompresses one complete Brotli stream; nullopt when it does not decode.
std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> stream);

// Thread: any; the table is immutable and every get decompresses into its own buffer.
class EmbeddedAssets final : public AssetProvider {
  public:
    explicit EmbeddedAssets(EmbeddedTable table) : table_(table) {}
    std::optional<Bytes> get(std::string_view key) const override;
    void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit)
        const override;
    std::vector<std::string> csp_hashes(std::string_view key) const override;
    // The stored entry for `key`, without decompressing it.
    const EmbeddedEntry* find(std::string_view key) const;

  private:
    EmbeddedTable table_;
};

} // namespace fw
