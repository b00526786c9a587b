// The in-memory zip reader over libzip (which does not hold an entry to its declared size).
#include "zip_layout.hpp"

#include <framework/crypto/zip_reader.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace fw::crypto {
namespace {

// Copies libzip's message out before zip_error_fini releases the error, so the returned text stays
// valid; each failure path in open passes its error here once.
std::string error_text(zip_error_t& error) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return message;
}

} // namespace

// The names stay in the archive's index order, and entry() reads names_ with the same index it
// passes to libzip, so both must come from the same open.
ZipReader::ZipReader(ZipArchive archive, std::vector<std::string> names)
    : archive_(std::move(archive)), names_(std::move(names)) {}

std::expected<ZipReader, ZipOpenError> ZipReader::open(std::span<const std::uint8_t> bytes,
                                                       ZipOptions options) {
    using Kind = ZipOpenError::Kind;
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 the buffer source reads the caller's bytes in place and never frees them, so
    // those bytes must stay alive while the reader is used.
    ZipSource source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
    if (!source)
        return std::unexpected(ZipOpenError{Kind::source, error_text(error)});
    // libzip's own consistency check refuses what the format allows and honest tools write
    // (sizes in a local header whose entry has a data descriptor, differing "version needed"
    // fields); our walk checks the layout instead.
    ZipArchive archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    if (!archive)
        return std::unexpected(ZipOpenError{Kind::archive, error_text(error)});
    // On success the error was never handed to error_text, so it is finalised here instead.
    zip_error_fini(&error);
    // Released only after zip_open_from_source succeeds: on failure libzip leaves the source with
    // the caller, and the ZipSource holder frees it on the early return.
    source.release(); // the archive owns it now

    // Names come from our own reading of the central directory, which must list what libzip's
    // does.
    const Kind unreadable = options.check_consistency ? Kind::ambiguous : Kind::archive;
    // A second, independent parse of the raw bytes; when check_consistency is set, a disagreement
    // is reported as ambiguous rather than as an unreadable archive.
    auto directory = detail::read_central_directory(bytes, options.check_consistency);
    if (!directory)
        return std::unexpected(ZipOpenError{unreadable, directory.error()});
    // The negative case is tested first, so -1 never reaches the unsigned cast and never compares
    // as a huge count.
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != directory->entries.size())
        return std::unexpected(
            ZipOpenError{unreadable, "its central directory does not hold the entries it counts"});
    std::vector<std::string> names;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const auto& entry = directory->entries[index];
        // libzip reports a Unicode path field's name in place of the stored one.
        const char* libzip_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (libzip_name == nullptr || (entry.stored != std::string_view(libzip_name) &&
                                       entry.name != std::string_view(libzip_name)))
            return std::unexpected(
                ZipOpenError{unreadable, "its central directory reads differently"});
        // The kept name is always our own parse's decoded name, never libzip's string, so every
        // index carries the same name whichever field libzip chose.
        names.push_back(entry.name);
    }
    // Runs last, once both readers are known to agree on the count and the names.
    if (options.check_consistency)
        if (auto single = detail::check_single_reading(bytes, *directory); !single)
            return std::unexpected(ZipOpenError{Kind::ambiguous, single.error()});
    return ZipReader(std::move(archive), std::move(names));
}

// A negative count from libzip becomes 0, so a loop from 0 to count() visits no entries.
std::uint64_t ZipReader::count() const {
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<ZipEntry> ZipReader::entry(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    constexpr zip_uint64_t needed =
        ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // Checking the index against names_ first keeps names_[index] below in range; a stat that
    // lacks any needed field gives nullopt rather than an entry with unset values.
    if (index >= names_.size() ||
        zip_stat_index(archive_.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & needed) != needed)
        return std::nullopt;
    ZipEntry entry;
    entry.index = index;
    entry.name = names_[index];
    // The uncompressed size that read() holds the data to.
    entry.size = stat.size;
    entry.method = static_cast<std::uint16_t>(stat.comp_method);
    entry.encrypted = stat.encryption_method != ZIP_EM_NONE;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // The upper 16 bits hold the Unix mode when the host system is Unix; for example, 0x81A40000
    // gives 0x81A4, a regular file with mode 0644. Otherwise unix_mode keeps its default.
    if (zip_file_get_external_attributes(archive_.get(), index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX)
        entry.unix_mode = attributes >> 16;
    return entry;
}

std::expected<void, ZipReadError> ZipReader::read(const ZipEntry& entry, const Sink& sink) {
    using Fault = ZipReadError::Fault;
    if (entry.encrypted)
        return std::unexpected(ZipReadError{Fault::encrypted, {}});
    ZipFile file(zip_fopen_index(archive_.get(), entry.index, 0));
    if (!file)
        return std::unexpected(ZipReadError{Fault::cannot_open, zip_strerror(archive_.get())});
    // Each round asks for the smaller of 64 KiB and what remains. A 100000-byte entry reads 65536,
    // then 34464, and never asks past the declared size.
    std::array<std::uint8_t, 64 * 1024> buffer;
    std::uint64_t total = 0;
    while (total < entry.size) {
        const auto want =
            static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), entry.size - total));
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), want);
        if (got < 0)
            return std::unexpected(ZipReadError{Fault::corrupt, zip_file_strerror(file.get())});
        // Zero before the declared size is reached means the data ends early.
        if (got == 0)
            return std::unexpected(ZipReadError{Fault::shorter, {}});
        total += static_cast<std::uint64_t>(got);
        // A sink that returns false stops the read; it has received only the pieces read so far.
        if (!sink(std::span(buffer.data(), static_cast<std::size_t>(got))))
            return std::unexpected(ZipReadError{Fault::stopped, {}});
    }
    // The data must end here; this read also completes the CRC check.
    std::uint8_t extra = 0;
    // After the loop, total equals entry.size. Any byte here means the stored data runs past the
    // declared size, and 0 is the clean end.
    const zip_int64_t after = zip_fread(file.get(), &extra, 1);
    if (after < 0)
        return std::unexpected(ZipReadError{Fault::corrupt, zip_file_strerror(file.get())});
    if (after > 0)
        return std::unexpected(ZipReadError{Fault::longer, {}});
    return {};
}

// Gathers every piece. On any fault the partial output is dropped and only the error is returned.
// The sink always returns true, so stopped never occurs here. A zero-size entry skips the loop and
// runs only the probe read, giving empty Bytes.
std::expected<Bytes, ZipReadError> ZipReader::read_whole(const ZipEntry& entry) {
    Bytes out;
    auto done = read(entry, [&](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
    });
    if (!done)
        return std::unexpected(std::move(done.error()));
    return out;
}

} // namespace fw::crypto
