// The embedded asset provider and the Brotli decoder behind it.
#include <framework/core/embedded_assets.hpp>

#include <brotli/decode.h>

#include <memory>

namespace fw {

// The output buffer starts at four times the input plus 1024 bytes and doubles whenever the
// decoder asks for more room. A 1000-byte stream starts at 5024 bytes, then 10048. Failure, a
// truncated stream and trailing bytes all give nullopt.
std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;
    Bytes out;
    out.resize(stream.size() * 4 + 1024);
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::size_t written = 0;
    for (;;) {
        // Recomputed on every pass because resizing may move the buffer. Progress is kept as an
        // offset, not a pointer.
        std::size_t available_out = out.size() - written;
        std::uint8_t* next_out = out.data() + written;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                    &available_out, &next_out, nullptr);
        written = static_cast<std::size_t>(next_out - out.data());
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean it is not one complete stream.
            if (available_in != 0)
                return std::nullopt;
            out.resize(written);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        return std::nullopt; // an error, or a stream cut short
    }
}

// Open addressing with linear probing. The mask requires a power-of-two slot count. A slot holding
// 0 is empty and ends the search, and any other value is an entry index plus one. With 8 slots and
// a hash of 13, probing visits slots 5, 6, 7, 0 and onward, at most once each.
const EmbeddedEntry* EmbeddedAssets::find(std::string_view key) const {
    if (table_.slots.empty())
        return nullptr;
    std::size_t mask = table_.slots.size() - 1;
    for (std::size_t slot = embedded_hash(key) & mask, probes = 0; probes < table_.slots.size();
         slot = (slot + 1) & mask, ++probes) {
        std::uint32_t index = table_.slots[slot];
        if (index == 0)
            return nullptr;
        const EmbeddedEntry& entry = table_.entries[index - 1];
        if (key == entry.key)
            return &entry;
    }
    return nullptr;
}

// Decompresses on every call; nothing is cached between calls.
std::optional<Bytes> EmbeddedAssets::get(std::string_view key) const {
    // Keys carry one leading "/"; a caller's path without it gets one.
    const EmbeddedEntry* entry = key.starts_with('/') ? find(key) : find("/" + std::string(key));
    if (entry == nullptr)
        return std::nullopt;
    return brotli_decompress({entry->data, entry->size});
}

// Hands the visitor the stored compressed bytes, not the decompressed content.
void EmbeddedAssets::iter(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
    for (const auto& entry : table_.entries)
        visit(entry.key, {entry.data, entry.size});
}

// Returns an empty list for any key.
std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view) const {
    return {};
}

} // namespace fw
