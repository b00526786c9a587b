// A web bundle opened in memory: the names index and one locked zip reader.
#include <orvane_shell/bundle.hpp>

#include <framework/crypto/zip_reader.hpp>

#include <unordered_map>

namespace orvane_shell::bundle {

namespace {

using fw::crypto::ZipReader;

// Reads one entry whole; nullopt for any failure, including data beyond the declared size.
std::optional<fw::Bytes> read_entry(ZipReader& reader, zip_uint64_t index) {
    const auto entry = reader.entry(index);
    if (!entry || entry->encrypted)
        return std::nullopt;
    if (entry->method != ZIP_CM_STORE && entry->method != ZIP_CM_DEFLATE)
        return std::nullopt;
    if (entry->size > ZipBundle::MAX_ENTRY_BYTES)
        return std::nullopt;
    auto bytes = reader.read_whole(*entry); // CRC checked, at most the declared size
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

} // namespace

struct ZipBundle::Impl {
    fw::Bytes bytes; // referenced by the reader without a copy; never resized
    std::unordered_map<std::string, zip_uint64_t> index;
    std::vector<std::string> order;
    mutable fw::Locked<std::optional<ZipReader>> reader;
};

ZipBundle::ZipBundle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipBundle::ZipBundle(ZipBundle&&) noexcept = default;
ZipBundle& ZipBundle::operator=(ZipBundle&&) noexcept = default;
ZipBundle::~ZipBundle() {
    // The reader refers to the bytes: close it first.
    if (impl_)
        if (auto guard = impl_->reader.lock())
            (**guard).reset();
}

std::optional<ZipBundle> ZipBundle::open(fw::Bytes bytes) {
    // libzip reads no bytes at all as an empty archive; there is no central directory in it.
    if (bytes.empty())
        return std::nullopt;
    auto impl = std::make_unique<Impl>();
    impl->bytes = std::move(bytes);
    // The consistency check refuses what another zip tool could read differently (names that
    // name one file, unlisted or overlapping entries, a local header or data descriptor that
    // disagrees with the central directory), so the signed bytes name one set of files only.
    auto reader = ZipReader::open(impl->bytes, {.check_consistency = true});
    if (!reader)
        return std::nullopt;
    const std::uint64_t count = reader->count();
    for (std::uint64_t index = 0; index < count; ++index) {
        const auto entry = reader->entry(index);
        if (!entry)
            return std::nullopt;
        impl->order.push_back(entry->name);
        impl->index.emplace(entry->name, index);
    }
    if (auto guard = impl->reader.lock())
        **guard = std::move(*reader);
    return ZipBundle(std::move(impl));
}

std::optional<fw::Bytes> ZipBundle::read(std::string_view name) const {
    const auto found = impl_->index.find(std::string(name));
    if (found == impl_->index.end())
        return std::nullopt;
    auto guard = impl_->reader.lock();
    if (!guard || !**guard)
        return std::nullopt;
    return read_entry(***guard, found->second);
}

std::vector<std::string> ZipBundle::names() const {
    return impl_->order;
}

} // namespace orvane_shell::bundle
