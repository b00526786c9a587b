// The layout of a zip archive by our own walk: the central directory, then every local header,
// its data and its data descriptor, held against one another so that the archive reads one way.
#include "zip_layout.hpp"

#include "zip_inflate_end.hpp"
#include "zip_names.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace fw::crypto::detail {
namespace {

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
// Fixed lengths of each record before its variable-length name, extra or comment bytes.
constexpr std::uint64_t END_BYTES = 22;
constexpr std::uint64_t ZIP64_LOCATOR_BYTES = 20;
constexpr std::uint64_t ZIP64_END_BYTES = 56;
constexpr std::uint64_t CENTRAL_BYTES = 46;
constexpr std::uint64_t LOCAL_BYTES = 30;
constexpr std::uint64_t MAX_COMMENT = 0xffff;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
// A 32-bit field of all ones (or an entry count of 0xffff) means the real value is held in a zip64
// extra field or zip64 end record.
constexpr std::uint32_t SATURATED = 0xffffffff;
constexpr std::uint16_t ENCRYPTED_FLAG = 0x0001;
constexpr std::uint16_t DESCRIPTOR_FLAG = 0x0008;
constexpr std::uint16_t UTF8_FLAG = 0x0800;
constexpr std::uint16_t METHOD_DEFLATE = 8;
constexpr std::uint16_t METHOD_STORE = 0;

// Little-endian reads that answer nullopt past the end of the bytes.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const { return bytes_.size(); }
    // Reads `width` bytes at `at`, least significant first, by shifting in from the highest byte
    // down: bytes 50 4b 03 04 give 0x04034b50. Comparing the remaining length, not at + width,
    // keeps the bounds test from wrapping.
    std::optional<std::uint64_t> le(std::uint64_t at, unsigned width) const {
        if (at > bytes_.size() || bytes_.size() - at < width)
            return std::nullopt;
        std::uint64_t value = 0;
        for (unsigned i = width; i-- > 0;)
            value = (value << 8) | bytes_[at + i];
        return value;
    }
    std::optional<std::span<const std::uint8_t>> span(std::uint64_t at,
                                                      std::uint64_t length) const {
        // The same bounds test as le, so a length near the 64-bit limit cannot wrap past the
        // check.
        if (at > bytes_.size() || bytes_.size() - at < length)
            return std::nullopt;
        return bytes_.subspan(at, length);
    }
    // A range past the end answers an empty view, which callers cannot tell from an empty name
    // unless they also compare the length.
    std::string_view text(std::uint64_t at, std::uint64_t length) const {
        auto bytes = span(at, length);
        if (!bytes)
            return {};
        return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// A central directory as an end record places it.
struct Placement {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t end = 0; // where the directory must end: the (zip64) end record
    // True when the end record's comment stops at the input's last byte, so nothing trails the
    // archive.
    bool comment_reaches_end = false;
    bool records_agree = true; // the zip64 end record agrees with the end record
};

// The directory that an end record at `at` describes, when it is one that closes a central
// directory right before itself. A zip64 end record, when its locator precedes the end record,
// is the one that counts, whether or not the end record's own fields are saturated.
std::optional<Placement> placement_at(const Reader& in, std::uint64_t at) {
    // Offsets follow the end record: entry count at 10, directory size at 12, directory offset at
    // 16, comment length at 20.
    auto field = [&](std::uint64_t offset, unsigned width) { return in.le(at + offset, width); };
    auto entries = field(10, 2);
    auto size = field(12, 4);
    auto offset = field(16, 4);
    auto comment = field(20, 2);
    if (!entries || !size || !offset || !comment)
        return std::nullopt;
    // An end record at 1000 with a 5-byte comment ends at 1000 + 22 + 5 = 1027, so
    // comment_reaches_end holds only for a 1027-byte input.
    Placement placement{*offset, *size, *entries, at, at + END_BYTES + *comment == in.size()};
    // A saturated field's true value exists only in the zip64 end record, so without a locator
    // this candidate cannot be placed.
    const bool saturated = *entries == 0xffff || *size == SATURATED || *offset == SATURATED;
    // The 20-byte locator must sit right before the end record; checking at >= 20 first keeps the
    // subtraction from wrapping.
    const bool located =
        at >= ZIP64_LOCATOR_BYTES && in.le(at - ZIP64_LOCATOR_BYTES, 4) == ZIP64_LOCATOR_SIGNATURE;
    if (saturated && !located)
        return std::nullopt;
    if (located) {
        // The locator's 8-byte field at offset 8 gives where the zip64 end record starts; that
        // record must start with its signature and leave its 56 fixed bytes before the locator.
        auto record = in.le(at - ZIP64_LOCATOR_BYTES + 8, 8);
        if (!record || *record > at - ZIP64_LOCATOR_BYTES ||
            at - ZIP64_LOCATOR_BYTES - *record < ZIP64_END_BYTES ||
            in.le(*record, 4) != ZIP64_END_SIGNATURE)
            return std::nullopt;
        // Offsets 32, 40 and 48 of the zip64 end record hold the total entry count, directory size
        // and directory offset.
        auto entries64 = in.le(*record + 32, 8);
        auto size64 = in.le(*record + 40, 8);
        auto offset64 = in.le(*record + 48, 8);
        if (!entries64 || !size64 || !offset64)
            return std::nullopt;
        // A saturated end-record field says nothing, so it agrees with any zip64 value; every
        // other field must equal its zip64 counterpart.
        placement.records_agree = (*entries == 0xffff || *entries == *entries64) &&
                                  (*size == SATURATED || *size == *size64) &&
                                  (*offset == SATURATED || *offset == *offset64);
        placement.entries = *entries64;
        placement.size = *size64;
        placement.offset = *offset64;
        // With a zip64 end record the directory must end where that record starts, not at the end
        // record.
        placement.end = *record;
    }
    // The directory must run right up to `end`: offset 900 and size 100 fit an end at 1000, size
    // 90 leaves a gap and is refused. Testing offset > end first keeps the subtraction from
    // wrapping.
    if (placement.offset > placement.end || placement.end - placement.offset != placement.size)
        return std::nullopt;
    return placement;
}

std::expected<Placement, std::string> find_directory(const Reader& in, bool strict) {
    if (in.size() < END_BYTES)
        return std::unexpected("it has no end record");
    std::vector<Placement> found;
    // An end record starts at least 22 bytes before the input's end, and its comment is at most
    // 0xffff bytes, so only starts from last - 0xffff to last can hold one.
    const std::uint64_t last = in.size() - END_BYTES;
    const std::uint64_t first = last > MAX_COMMENT ? last - MAX_COMMENT : 0;
    // Counts down, so found lists candidates from the end of the input backwards; `at-- > first`
    // still visits `first` and stops even when it is 0.
    for (std::uint64_t at = last + 1; at-- > first;)
        if (in.le(at, 4) == END_SIGNATURE)
            if (auto placement = placement_at(in, at))
                found.push_back(*placement);
    if (found.empty())
        return std::unexpected("it has no end record that closes its central directory");
    // Lenient mode skips every check below.
    if (!strict)
        return found.front(); // the one nearest the end, as most readers take it
    if (found.size() > 1)
        return std::unexpected("it has more than one end record");
    if (!found.front().comment_reaches_end)
        return std::unexpected("bytes follow its end record");
    if (!found.front().records_agree)
        return std::unexpected("its zip64 end record and its end record disagree");
    return found.front();
}

// The zip64 extra field's values replace the ones stored as all ones, in the order given; the
// answer says whether the extra data holds a zip64 field at all.
bool apply_zip64(const Reader& in, std::uint64_t extra, std::uint64_t extra_length,
                 std::initializer_list<std::uint64_t*> values) {
    std::uint64_t at = extra;
    const std::uint64_t end = extra + extra_length;
    // Walks the extra data as blocks of 2-byte id, 2-byte length and payload; a block whose length
    // runs past the extra data ends the walk as though no zip64 field were there.
    while (at + 4 <= end) {
        const auto id = in.le(at, 2);
        const auto length = in.le(at + 2, 2);
        if (!id || !length || at + 4 + *length > end)
            return false;
        if (*id == ZIP64_EXTRA_ID) {
            std::uint64_t field = at + 4;
            for (std::uint64_t* value : values) {
                // Only all-ones values are replaced, each taking the next 8 bytes in list order:
                // with only the compressed size saturated, the field's first 8 bytes become the
                // compressed size.
                if (*value != SATURATED)
                    continue;
                // A field too short for the next value leaves it and the rest saturated, yet still
                // counts as a zip64 field.
                if (field + 8 > at + 4 + *length)
                    break;
                *value = *in.le(field, 8);
                field += 8;
            }
            return true;
        }
        at += 4 + *length;
    }
    return false;
}

std::string quoted(std::string_view name) {
    return "`" + std::string(name) + "`";
}

// What a local header says of its entry.
struct Local {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    // Start as the header's 32-bit values; apply_zip64 may replace saturated ones.
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    bool zip64 = false; // it carries a zip64 field: a data descriptor then has 8-byte sizes
    // Where the entry's data begins, right after the fixed header, name and extra field.
    std::uint64_t data = 0;
};

std::optional<Local> local_at(const Reader& in, const CentralEntry& entry) {
    const auto at = entry.offset;
    const auto signature = in.le(at, 4);
    // Local header offsets: flags at 6, method at 8, CRC at 14, compressed and uncompressed sizes
    // at 18 and 22, name and extra lengths at 26 and 28.
    const auto flags = in.le(at + 6, 2);
    const auto method = in.le(at + 8, 2);
    const auto crc = in.le(at + 14, 4);
    const auto compressed = in.le(at + 18, 4);
    const auto uncompressed = in.le(at + 22, 4);
    const auto name_length = in.le(at + 26, 2);
    const auto extra_length = in.le(at + 28, 2);
    if (signature != LOCAL_SIGNATURE || !flags || !method || !crc || !compressed || !uncompressed ||
        !name_length || !extra_length)
        return std::nullopt;
    // The stored name bytes must match the central directory's exactly; the length test also
    // catches a name that runs past the input, for which text answers empty.
    if (in.text(at + LOCAL_BYTES, *name_length) != entry.stored ||
        *name_length != entry.stored.size())
        return std::nullopt;
    Local local{static_cast<std::uint16_t>(*flags), static_cast<std::uint16_t>(*method),
                static_cast<std::uint32_t>(*crc), *compressed, *uncompressed};
    // A local header's zip64 field lists the uncompressed size before the compressed size, and has
    // no offset to replace.
    local.zip64 = apply_zip64(in, at + LOCAL_BYTES + *name_length, *extra_length,
                              {&local.uncompressed, &local.compressed});
    local.data = at + LOCAL_BYTES + *name_length + *extra_length;
    return local;
}

// Whether the local header tells a reader that follows it what the central directory tells:
// the same name, method and flags that change the reading, and, unless a data descriptor
// follows, the same CRC and sizes (with one, each may also be left zero).
bool local_agrees(const Local& local, const CentralEntry& entry) {
    // Only these flags change how a reader decodes the entry; other flag bits may differ.
    constexpr std::uint16_t reading_flags = ENCRYPTED_FLAG | DESCRIPTOR_FLAG | UTF8_FLAG;
    if ((local.flags & reading_flags) != (entry.flags & reading_flags) ||
        local.method != entry.method)
        return false;
    const bool described = (local.flags & DESCRIPTOR_FLAG) != 0;
    auto same = [&](std::uint64_t here, std::uint64_t there) {
        // With a data descriptor a zero local value is let through: a local CRC of 0 against a
        // central CRC of 0x1234 passes only when the descriptor flag is set.
        return here == there || (described && here == 0);
    };
    return same(local.crc, entry.crc) && same(local.compressed, entry.compressed) &&
           same(local.uncompressed, entry.uncompressed);
}

// The length of the data descriptor at `at` when it agrees with the central directory: with
// or without its signature, with 8-byte sizes when the local header carries a zip64 field.
std::optional<std::uint64_t> descriptor_at(const Reader& in, std::uint64_t at, const Local& local,
                                           const CentralEntry& entry) {
    // The descriptor's leading signature is optional, so its presence shifts every field by 4
    // bytes.
    const bool signed_form = in.le(at, 4) == DESCRIPTOR_SIGNATURE;
    const std::uint64_t start = at + (signed_form ? 4 : 0);
    const unsigned width = local.zip64 ? 8 : 4;
    const auto crc = in.le(start, 4);
    const auto compressed = in.le(start + 4, width);
    const auto uncompressed = in.le(start + 4 + width, width);
    // A field cut off by the end of the input reads as nullopt, which equals no value, so a
    // truncated descriptor is refused here.
    if (crc != entry.crc || compressed != entry.compressed || uncompressed != entry.uncompressed)
        return std::nullopt;
    // Signed with 4-byte sizes gives 4 + 4 + 8 = 16 bytes; unsigned with 8-byte sizes gives 0 + 4
    // + 16 = 20.
    return start + 4 + 2 * width - at;
}

// A stored entry with a data descriptor ends, to a reader that follows local headers, where a
// descriptor or another entry seems to begin: its data must hold neither signature.
bool holds_a_signature(std::span<const std::uint8_t> data) {
    for (std::uint32_t signature : {LOCAL_SIGNATURE, DESCRIPTOR_SIGNATURE}) {
        // Lays the signature out little-endian, as its bytes appear in the file, then searches the
        // raw data for it.
        const std::uint8_t pattern[] = {
            static_cast<std::uint8_t>(signature), static_cast<std::uint8_t>(signature >> 8),
            static_cast<std::uint8_t>(signature >> 16), static_cast<std::uint8_t>(signature >> 24)};
        if (!std::ranges::search(data, pattern).empty())
            return true;
    }
    return false;
}

std::expected<void, std::string> check_names(const CentralDirectory& directory) {
    std::unordered_map<std::string, const CentralEntry*> files;
    for (const auto& entry : directory.entries) {
        // Keys by the file the name stands for: the first entry with a key is kept, and any later
        // one with the same key is refused.
        auto [found, added] = files.try_emplace(one_file_key(entry.name), &entry);
        if (added)
            continue;
        // Byte-identical decoded names report a duplicate; names that differ yet share a key
        // report a clash.
        if (found->second->name == entry.name)
            return std::unexpected("it holds " + quoted(entry.name) + " twice");
        return std::unexpected("its entries " + quoted(found->second->name) + " and " +
                               quoted(entry.name) + " name one file");
    }
    return {};
}

} // namespace

std::expected<CentralDirectory, std::string>
read_central_directory(std::span<const std::uint8_t> bytes, bool strict) {
    const Reader in(bytes);
    auto placement = find_directory(in, strict);
    if (!placement)
        return std::unexpected(placement.error());
    // One message serves every structural failure in the walk below.
    const auto differs = std::unexpected("its central directory cannot be read");
    CentralDirectory directory{placement->offset, {}};
    std::uint64_t at = placement->offset;
    // Walks exactly the count the end record places; each record must begin where the previous one
    // ended.
    for (std::uint64_t index = 0; index < placement->entries; ++index) {
        if (in.le(at, 4) != CENTRAL_SIGNATURE)
            return differs;
        // Central header offsets: flags 8, method 10, CRC 16, compressed and uncompressed sizes 20
        // and 24, name, extra and comment lengths 28, 30 and 32, local header offset 42.
        const auto flags = in.le(at + 8, 2);
        const auto method = in.le(at + 10, 2);
        const auto crc = in.le(at + 16, 4);
        const auto compressed = in.le(at + 20, 4);
        const auto uncompressed = in.le(at + 24, 4);
        const auto name_length = in.le(at + 28, 2);
        const auto extra_length = in.le(at + 30, 2);
        const auto comment_length = in.le(at + 32, 2);
        const auto offset = in.le(at + 42, 4);
        if (!flags || !method || !crc || !compressed || !uncompressed || !name_length ||
            !extra_length || !comment_length || !offset)
            return differs;
        const std::uint64_t next =
            at + CENTRAL_BYTES + *name_length + *extra_length + *comment_length;
        // No record may run past the directory's end, which lies inside the input, so the name and
        // extra reads below stay in range.
        if (next > placement->end)
            return differs;
        CentralEntry entry;
        entry.stored = std::string(in.text(at + CENTRAL_BYTES, *name_length));
        entry.flags = static_cast<std::uint16_t>(*flags);
        entry.method = static_cast<std::uint16_t>(*method);
        entry.crc = static_cast<std::uint32_t>(*crc);
        entry.compressed = *compressed;
        entry.uncompressed = *uncompressed;
        entry.offset = *offset;
        const std::uint64_t extra = at + CENTRAL_BYTES + *name_length;
        // The central zip64 field lists uncompressed size, compressed size, then local header
        // offset, each consumed only when its 32-bit field is all ones.
        apply_zip64(in, extra, *extra_length,
                    {&entry.uncompressed, &entry.compressed, &entry.offset});
        // decode_name gets the whole extra field, in which it looks for a Unicode path field.
        entry.name = decode_name(entry.stored, entry.flags, *in.span(extra, *extra_length));
        directory.entries.push_back(std::move(entry));
        at = next;
    }
    // Strict mode also refuses records that stop short of the directory's end, as when the count
    // says 2 but the size holds 3 records.
    if (strict && at != placement->end)
        return differs;
    return directory;
}

std::expected<void, std::string> check_single_reading(std::span<const std::uint8_t> bytes,
                                                      const CentralDirectory& directory) {
    const Reader in(bytes);
    const auto& entries = directory.entries;
    // Sorts indices by local header offset, leaving the directory's order untouched, so each
    // entry's data and descriptor must lead straight to the next entry.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::sort(order, {}, [&](std::size_t i) { return entries[i].offset; });

    auto unlisted_before = [](std::string_view what) {
        return std::unexpected("it holds bytes that its central directory does not list before " +
                               std::string(what));
    };
    std::uint64_t expected = 0; // where the next entry must start: nothing before the first
    const CentralEntry* previous = nullptr;
    for (std::size_t i : order) {
        const auto& entry = entries[i];
        // previous is set here: expected is 0 only before the first entry, and no offset is below
        // 0.
        if (entry.offset < expected)
            return std::unexpected("its entries " + quoted(previous->name) + " and " +
                                   quoted(entry.name) + " overlap");
        // A gap holds bytes no entry accounts for; an entry at offset 10 with nothing before it
        // leaves 10 unlisted bytes at the start.
        if (entry.offset > expected)
            return unlisted_before(quoted(entry.name));
        const auto local = local_at(in, entry);
        if (!local || !local_agrees(*local, entry))
            return std::unexpected("the local header of " + quoted(entry.name) +
                                   " disagrees with its central directory");
        // The data must end at or before the directory's start; the first test keeps the
        // subtraction from wrapping.
        if (local->data > directory.offset || directory.offset - local->data < entry.compressed)
            return std::unexpected("its entry " + quoted(entry.name) +
                                   " reaches into the central directory");
        // In range, since the data ends no later than the directory's start, which lies inside the
        // input.
        const auto data = *in.span(local->data, entry.compressed);
        const bool described = (local->flags & DESCRIPTOR_FLAG) != 0;
        const bool encrypted = (local->flags & ENCRYPTED_FLAG) != 0;
        // Only unencrypted deflate data is inflated; a damaged stream passes this test, which
        // refuses only one ending off its compressed size.
        if (entry.method == METHOD_DEFLATE && !encrypted) {
            const auto end = deflate_end(data);
            if (end == DeflateEnd::early || end == DeflateEnd::late)
                return std::unexpected("the deflate data of " + quoted(entry.name) +
                                       " does not end at its compressed size");
        }
        // Deflate data carries its own end, so only stored data is searched.
        if (described && entry.method == METHOD_STORE && holds_a_signature(data))
            return std::unexpected("the stored entry " + quoted(entry.name) +
                                   " with a data descriptor holds a zip signature");
        // The next entry must start right after the data, or after the descriptor when there is
        // one.
        expected = local->data + entry.compressed;
        if (described) {
            const auto descriptor = descriptor_at(in, expected, *local, entry);
            if (!descriptor)
                return std::unexpected("its entry " + quoted(entry.name) +
                                       " has no data descriptor that agrees with its central "
                                       "directory");
            expected += *descriptor;
        }
        previous = &entry;
    }
    // previous is set here, since expected exceeds 0 only after an entry; a last descriptor ending
    // at 1010 before a directory at 1000 overlaps it.
    if (expected > directory.offset)
        return std::unexpected("its entry " + quoted(previous->name) +
                               " reaches into the central directory");
    // With no entries this demands that the directory start at byte 0.
    if (expected < directory.offset)
        return unlisted_before("its central directory");
    // Names are checked only once the whole layout holds.
    return check_names(directory);
}

} // namespace fw::crypto::detail
