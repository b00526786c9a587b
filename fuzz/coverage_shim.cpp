// Coverage feedback for libFuzzer from GCC's -fsanitize-coverage=trace-pc: every instrumented
// block calls __sanitizer_cov_trace_pc, which counts a hit in the slot its return address
// hashes to. The slots are registered with libFuzzer as inline 8-bit counters (with a table of
// one made-up address per slot so that libFuzzer can report covered slots as "cov:"). GCC's
// integer comparison hooks (trace-cmp) go straight to libFuzzer. This file itself is built without
// instrumentation.
#include <cstddef>
#include <cstdint>

namespace {

// 2^16 slots: well above the number of blocks of one target, so collisions stay rare.
constexpr std::size_t SLOT_BITS = 16;
constexpr std::size_t SLOT_COUNT = std::size_t{1} << SLOT_BITS;

alignas(64) std::uint8_t counters[SLOT_COUNT];

// libFuzzer's PC table entry: an address and flags (bit 0: function entry).
struct PcEntry {
    std::uintptr_t pc;
    std::uintptr_t flags;
};
PcEntry pc_table[SLOT_COUNT];

// Fibonacci hashing spreads nearby return addresses over the whole table.
inline std::size_t slot_of(std::uintptr_t pc) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(pc) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - SLOT_BITS));
}

} // namespace

extern "C" {

void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
void __sanitizer_cov_pcs_init(const std::uintptr_t* pcs_begin, const std::uintptr_t* pcs_end);

__attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    std::uint8_t& counter = counters[slot_of(pc)];
    counter = static_cast<std::uint8_t>(counter + 1);
}

// GCC also reports floating-point comparisons, for which libFuzzer has no hook; they carry no
// hint it could use, so they are dropped.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

} // extern "C"

namespace {

// Runs before main (and so before libFuzzer reads its options), like a module constructor of
// clang's own instrumentation.
__attribute__((constructor)) void register_counters() {
    for (std::size_t i = 0; i < SLOT_COUNT; ++i)
        pc_table[i] = {reinterpret_cast<std::uintptr_t>(&counters[i]), 0};
    __sanitizer_cov_8bit_counters_init(counters, counters + SLOT_COUNT);
    __sanitizer_cov_pcs_init(reinterpret_cast<const std::uintptr_t*>(pc_table),
                             reinterpret_cast<const std::uintptr_t*>(pc_table + SLOT_COUNT));
}

} // namespace
