// Fuzz target: a web bundle opened from zip bytes and served as the application's own content.
// Reads are repeatable, names outside the archive give nothing, no entry passes the size cap,
// no name appears twice, and what the content provider serves is exactly what the bundle reads.
#include <orvane_shell/bundle.hpp>

#include <framework/core/assets.hpp>

#include <fuzz_check.hpp>

#include <algorithm>
#include <set>

namespace {

using orvane_shell::bundle::WebAssets;
using orvane_shell::bundle::ZipBundle;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bundle = ZipBundle::open(fw::Bytes(data, data + size));
    if (!bundle)
        return 0;
    const auto names = bundle->names();
    const std::set<std::string> known(names.begin(), names.end());
    FUZZ_CHECK(known.size() == names.size()); // an archive that repeats a name is refused
    for (const auto& name : known) {
        auto first = bundle->read(name);
        auto second = bundle->read(name);
        FUZZ_CHECK(first == second);
        if (first)
            FUZZ_CHECK(first->size() <= ZipBundle::MAX_ENTRY_BYTES);
    }
    for (std::string_view stranger : {"", "/", "index.html/", "\xff", "../index.html"})
        if (!known.contains(std::string(stranger)))
            FUZZ_CHECK(!bundle->read(stranger));

    const WebAssets assets(std::make_unique<fw::EmptyAssets>(), std::move(bundle));
    std::size_t visited = 0;
    assets.iter([&](std::string_view key, std::span<const std::uint8_t> bytes) {
        ++visited;
        FUZZ_CHECK(key.starts_with('/'));
        if (key.starts_with("//"))
            return; // a page's path loses all its leading slashes: such an entry is never served
        auto served = assets.get(key);
        FUZZ_CHECK(served.has_value());
        FUZZ_CHECK(std::equal(served->begin(), served->end(), bytes.begin(), bytes.end()));
    });
    FUZZ_CHECK(visited <= names.size());
    return 0;
}
