// The layout rule of a zip archive that must read one way only: our own walk of the central
// directory, held against libzip's reading, finds where each entry lies.
#include "zip_layout.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace fw::crypto::detail {
namespace {

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint64_t END_BYTES = 22;
constexpr std::uint64_t ZIP64_LOCATOR_BYTES = 20;
constexpr std::uint64_t ZIP64_END_BYTES = 56;
constexpr std::uint64_t CENTRAL_BYTES = 46;
constexpr std::uint64_t LOCAL_BYTES = 30;
constexpr std::uint64_t MAX_COMMENT = 0xffff;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;

// Little-endian reads that answer nullopt past the end of the bytes.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const { return bytes_.size(); }
    std::optional<std::uint64_t> le(std::uint64_t at, unsigned width) const {
        if (at > bytes_.size() || bytes_.size() - at < width)
            return std::nullopt;
        std::uint64_t value = 0;
        for (unsigned i = width; i-- > 0;)
            value = (value << 8) | bytes_[at + i];
        return value;
    }
    std::string_view text(std::uint64_t at, std::uint64_t length) const {
        if (at > bytes_.size() || bytes_.size() - at < length)
            return {};
        return {reinterpret_cast<const char*>(bytes_.data() + at), length};
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// A central directory as an end record places it.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t end = 0; // where the directory must end: the (zip64) end record
    bool comment_reaches_end = false;
};

// The directory that an end record at `at` describes, when it is one that closes a central
// directory right before itself (as libzip's consistency check demands of the one it takes).
std::optional<Directory> directory_at(const Reader& in, std::uint64_t at) {
    auto field = [&](std::uint64_t offset, unsigned width) { return in.le(at + offset, width); };
    auto entries = field(10, 2);
    auto size = field(12, 4);
    auto offset = field(16, 4);
    auto comment = field(20, 2);
    if (!entries || !size || !offset || !comment)
        return std::nullopt;
    Directory directory{*offset, *size, *entries, at, at + END_BYTES + *comment == in.size()};
    if (*entries == 0xffff || *size == 0xffffffff || *offset == 0xffffffff) {
        if (at < ZIP64_LOCATOR_BYTES ||
            in.le(at - ZIP64_LOCATOR_BYTES, 4) != ZIP64_LOCATOR_SIGNATURE)
            return std::nullopt;
        auto record = in.le(at - ZIP64_LOCATOR_BYTES + 8, 8);
        if (!record || *record + ZIP64_END_BYTES > at - ZIP64_LOCATOR_BYTES ||
            in.le(*record, 4) != ZIP64_END_SIGNATURE)
            return std::nullopt;
        auto entries64 = in.le(*record + 32, 8);
        auto size64 = in.le(*record + 40, 8);
        auto offset64 = in.le(*record + 48, 8);
        if (!entries64 || !size64 || !offset64)
            return std::nullopt;
        directory.entries = *entries64;
        directory.size = *size64;
        directory.offset = *offset64;
        directory.end = *record;
    }
    if (directory.offset > directory.end || directory.end - directory.offset != directory.size)
        return std::nullopt;
    return directory;
}

std::expected<Directory, std::string> find_directory(const Reader& in) {
    if (in.size() < END_BYTES)
        return std::unexpected("it has no end record");
    std::vector<Directory> found;
    const std::uint64_t last = in.size() - END_BYTES;
    const std::uint64_t first = last > MAX_COMMENT ? last - MAX_COMMENT : 0;
    for (std::uint64_t at = last + 1; at-- > first;)
        if (in.le(at, 4) == END_SIGNATURE)
            if (auto directory = directory_at(in, at))
                found.push_back(*directory);
    if (found.empty())
        return std::unexpected("it has no end record that closes its central directory");
    if (found.size() > 1)
        return std::unexpected("it has more than one end record");
    if (!found.front().comment_reaches_end)
        return std::unexpected("bytes follow its end record");
    return found.front();
}

// Where one entry lies: its local header up to the end of its compressed data.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string name;
};

// The zip64 extra field's values replace the ones stored as all ones, in this order.
void apply_zip64(const Reader& in, std::uint64_t extra, std::uint64_t extra_length,
                 std::uint64_t& uncompressed, std::uint64_t& compressed, std::uint64_t& offset) {
    std::uint64_t at = extra;
    const std::uint64_t end = extra + extra_length;
    while (at + 4 <= end) {
        const auto id = in.le(at, 2);
        const auto length = in.le(at + 2, 2);
        if (!id || !length || at + 4 + *length > end)
            return;
        if (*id == ZIP64_EXTRA_ID) {
            std::uint64_t field = at + 4;
            for (std::uint64_t* value : {&uncompressed, &compressed, &offset}) {
                if (*value != 0xffffffff)
                    continue;
                if (field + 8 > at + 4 + *length)
                    return;
                *value = *in.le(field, 8);
                field += 8;
            }
            return;
        }
        at += 4 + *length;
    }
}

std::string quoted(std::string_view name) {
    return "`" + std::string(name) + "`";
}

} // namespace

std::expected<void, std::string> check_single_reading(std::span<const std::uint8_t> bytes,
                                                      zip_t* archive) {
    const Reader in(bytes);
    auto directory = find_directory(in);
    if (!directory)
        return std::unexpected(directory.error());
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != directory->entries)
        return std::unexpected("its central directory does not hold the entries it counts");

    const auto differs = std::unexpected("its central directory reads differently");
    std::vector<Span> spans;
    std::uint64_t at = directory->offset;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        if (in.le(at, 4) != CENTRAL_SIGNATURE)
            return differs;
        const auto compressed32 = in.le(at + 20, 4);
        const auto uncompressed32 = in.le(at + 24, 4);
        const auto name_length = in.le(at + 28, 2);
        const auto extra_length = in.le(at + 30, 2);
        const auto comment_length = in.le(at + 32, 2);
        const auto offset32 = in.le(at + 42, 4);
        if (!compressed32 || !uncompressed32 || !name_length || !extra_length || !comment_length ||
            !offset32)
            return differs;
        const std::uint64_t next =
            at + CENTRAL_BYTES + *name_length + *extra_length + *comment_length;
        if (next > directory->end)
            return differs;
        const std::string_view name = in.text(at + CENTRAL_BYTES, *name_length);
        const char* libzip_name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (libzip_name == nullptr || name != std::string_view(libzip_name))
            return differs;
        std::uint64_t compressed = *compressed32;
        std::uint64_t uncompressed = *uncompressed32;
        std::uint64_t offset = *offset32;
        apply_zip64(in, at + CENTRAL_BYTES + *name_length, *extra_length, uncompressed, compressed,
                    offset);

        const auto local_name = in.le(offset + 26, 2);
        const auto local_extra = in.le(offset + 28, 2);
        if (in.le(offset, 4) != LOCAL_SIGNATURE || !local_name || !local_extra)
            return differs;
        const std::uint64_t data = offset + LOCAL_BYTES + *local_name + *local_extra;
        if (data > directory->offset || directory->offset - data < compressed)
            return std::unexpected("its entry " + quoted(name) +
                                   " reaches into the central directory");
        spans.push_back(Span{offset, data + compressed, std::string(name)});
        at = next;
    }
    if (at != directory->end)
        return differs;

    std::ranges::sort(spans, {}, &Span::start);
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end)
            return std::unexpected("its entries " + quoted(spans[i - 1].name) + " and " +
                                   quoted(spans[i].name) + " overlap");
    return {};
}

} // namespace fw::crypto::detail
