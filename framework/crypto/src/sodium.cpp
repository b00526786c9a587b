// libsodium's start, random bytes and wiping.
#include <framework/crypto/sodium.hpp>

#include <sodium.h>

namespace fw::crypto {

// Tells whether libsodium started; each function below that draws random bytes calls it first.
bool sodium_ready() {
    // sodium_init runs once, on the first call; its outcome, failure included, is kept for later
    // calls.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void random_bytes(std::span<std::uint8_t> out) {
    // Result ignored; only forces initialization first.
    sodium_ready();
    randombytes_buf(out.data(), out.size());
}

void wipe(std::span<std::uint8_t> memory) {
    sodium_memzero(memory.data(), memory.size());
}

} // namespace fw::crypto
