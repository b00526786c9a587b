// One zip archive read from bytes in memory with libzip. The reader refuses encrypted entries
// and never reads an entry past its declared size; asked to, it also refuses an archive that
// another zip tool could read differently. Every other rule (which names, methods, sizes and
// kinds of entry are acceptable) belongs to its users.
#pragma once

#include <framework/base/bytes.hpp>
#include <framework/crypto/holders.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fw::crypto {

// Names are read one way for every user: a name flagged as UTF-8 is used unchanged; any other
// name is the UTF-8 name of its Info-ZIP Unicode path field when that field still matches it,
// else the stored bytes when they are valid UTF-8 (as Info-ZIP and Python write them), else the
// stored bytes read as code page 437.
struct ZipOptions {
    // Also refuse what two readers could read differently: anything before the first entry,
    // between entries or before the central directory that the central directory does not
    // list; a local header or data descriptor that disagrees with the central directory; a
    // deflate stream that does not end at its compressed size; entries that overlap; more than
    // one end record, or bytes after it; names that name one file ("a" and "./a" or "a/",
    // "d/b" and "d\b", two Unicode spellings of one name).
    bool check_consistency = false;
};

struct ZipOpenError {
    enum class Kind {
        source,    // the bytes could not be taken as a source
        archive,   // they are not a zip archive libzip can read
        ambiguous, // with check_consistency: they could be read more than one way
    };
    Kind kind;
    std::string message; // libzip's, or what is ambiguous ("it holds `a` twice", ...)
};

// One entry of the central directory. The name is not checked in any way (it may be empty,
// absolute or hold ".." segments).
struct ZipEntry {
    std::uint64_t index = 0;
    std::string name;
    std::uint64_t size = 0;   // the declared uncompressed size
    std::uint16_t method = 0; // ZIP_CM_STORE, ZIP_CM_DEFLATE, ...
    bool encrypted = false;
    std::uint32_t unix_mode = 0; // the stored Unix mode (type and permission bits), or 0
};

struct ZipReadError {
    enum class Fault {
        encrypted,   // the entry is encrypted: not read at all
        cannot_open, // libzip could not open the entry (message: libzip's)
        corrupt,     // the data is damaged, or its CRC-32 does not match (message: libzip's)
        longer,      // more data follows the declared size
        shorter,     // the data ends before the declared size
        stopped,     // the sink asked to stop
    };
    Fault fault;
    std::string message;
};

// Not thread-safe: one thread at a time (a shared reader lives behind a lock). The bytes must
// outlive the reader: it reads them where they are, without a copy.
class ZipReader {
  public:
    static std::expected<ZipReader, ZipOpenError> open(std::span<const std::uint8_t> bytes,
                                                       ZipOptions options = {});

    // The number of entries in the central directory.
    std::uint64_t count() const;
    // Entry `index`; nullopt when libzip cannot describe it.
    std::optional<ZipEntry> entry(std::uint64_t index) const;

    // Hands the entry's data to `sink` piece by piece, exactly `entry.size` bytes in all;
    // `sink` answers false to stop. The CRC-32 is checked once the data ends.
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;
    std::expected<void, ZipReadError> read(const ZipEntry& entry, const Sink& sink);
    // The whole entry; the buffer grows as data arrives, so a false declared size costs no
    // memory up front.
    std::expected<Bytes, ZipReadError> read_whole(const ZipEntry& entry);

  private:
    ZipReader(ZipArchive archive, std::vector<std::string> names);
    ZipArchive archive_;
    std::vector<std::string> names_; // by index, as text
};

} // namespace fw::crypto
