// libsodium's start and its random bytes.
#pragma once

#include <cstdint>
#include <span>

namespace fw::crypto {

// Starts libsodium once (picks its best implementations and random source); false when it
// could not start. Any thread.
bool sodium_ready();

// Fills `out` from libsodium's cryptographically secure generator (which reseeds itself from
// the system's entropy source). Works without a successful start as well.
void random_bytes(std::span<std::uint8_t> out);

// Overwrites `memory` with zeros in a way the compiler does not drop.
void wipe(std::span<std::uint8_t> memory);

} // namespace fw::crypto
