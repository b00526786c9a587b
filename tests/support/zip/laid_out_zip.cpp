// Zip archives laid out byte by byte, with zlib for deflate data and CRCs.
#include "laid_out_zip.hpp"

#include <zlib.h>

#include <stdexcept>

namespace zip_test {
namespace {

// Writes `value` little-endian in `width` bytes, lowest first, and drops bits above the width. For
// example, put(out, 0x0800, 2) appends 0x00 then 0x08.
void put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// CRC-32 through zlib, started from 0 as zlib's API expects for a fresh checksum.
std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

} // namespace

// Negative window bits make zlib write a raw deflate stream with no zlib header or checksum, the
// form zip entries hold, at level 9. The buffer is sized by deflateBound, so one Z_FINISH call
// must end the stream; any other result throws.
std::string deflated(const std::string& content) {
    z_stream stream{};
    if (::deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(::deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    // total_out is the stream's real length, shorter than the bound.
    out.resize(stream.total_out);
    ::deflateEnd(&stream);
    return out;
}

LaidOutZip& LaidOutZip::prefix(const std::string& bytes) {
    prefix_ = bytes;
    return *this;
}

LaidOutZip& LaidOutZip::add(LaidEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

LaidOutZip& LaidOutZip::zip64_end() {
    zip64_end_ = true;
    return *this;
}

fw::Bytes LaidOutZip::bytes() const {
    // Starting from the prefix makes every recorded offset an absolute file position, prefix
    // included.
    std::string out = prefix_;
    std::string central;
    std::uint64_t listed = 0;
    for (const auto& entry : entries_) {
        // after_data and cut act on the stored bytes, so the sizes written below count them. The
        // CRC is taken from content and does not.
        std::string data = entry.deflate ? deflated(entry.content) : entry.content;
        data += entry.after_data;
        data.resize(data.size() - entry.cut);
        const std::uint32_t crc = crc_of(entry.content);
        // Bit 3 announces a data descriptor and bit 11 a UTF-8 name. Method 8 is deflate; 0 is
        // stored.
        const std::uint16_t flags = (entry.descriptor ? 0x0008 : 0) | (entry.utf8 ? 0x0800 : 0);
        const std::uint16_t method = entry.deflate ? 8 : 0;
        // Taken before the local header is appended, so the central entry points at that header's
        // first byte.
        const std::uint64_t offset = out.size();

        std::string local("PK\x03\x04", 4);
        put(local, entry.zip64 ? 45 : 20, 2);
        put(local, flags, 2);
        put(local, method, 2);
        put(local, 0, 2);    // time
        put(local, 0x21, 2); // date: 1980-01-01
        std::string local_extra;
        // With zip64 the 4-byte local sizes are saturated. The real sizes go into a 16-byte 0x0001
        // extra field, uncompressed size first. With a descriptor, CRC and sizes stay zero here
        // and come after the data.
        if (entry.zip64) {
            put(local, entry.descriptor ? 0 : crc, 4);
            put(local, 0xffffffff, 4);
            put(local, 0xffffffff, 4);
            put(local_extra, 0x0001, 2);
            put(local_extra, 16, 2);
            put(local_extra, entry.descriptor ? 0 : entry.content.size(), 8);
            put(local_extra, entry.descriptor ? 0 : data.size(), 8);
        } else {
            put(local, entry.descriptor ? 0 : crc, 4);
            put(local, entry.descriptor ? 0 : data.size(), 4);
            put(local, entry.descriptor ? 0 : entry.content.size(), 4);
        }
        put(local, entry.name.size(), 2);
        put(local, local_extra.size(), 2);
        out += local + entry.name + local_extra + data;
        // The descriptor is an optional signature, then the CRC (xor'ed when asked), the
        // compressed size plus descriptor_size_add, and the uncompressed size. Sizes take 8 bytes
        // with zip64.
        if (entry.descriptor && !entry.descriptor_missing) {
            if (entry.descriptor_signature)
                out += std::string("PK\x07\x08", 4);
            put(out, crc ^ entry.descriptor_crc_xor, 4);
            const int width = entry.zip64 ? 8 : 4;
            put(out, data.size() + entry.descriptor_size_add, width);
            put(out, entry.content.size(), width);
        }
        // Unlisted entries stop here. Their local bytes stay in the output but add nothing to the
        // directory or to `listed`.
        if (!entry.listed)
            continue;
        ++listed;
        std::string extra;
        // The Unicode path field holds a version byte (1), the CRC of the stored name, then the
        // other name; hence the length 5 + path size.
        if (!entry.unicode_path.empty()) {
            put(extra, 0x7075, 2);
            put(extra, 5 + entry.unicode_path.size(), 2);
            put(extra, 1, 1);
            put(extra, crc_of(entry.name), 4);
            extra += entry.unicode_path;
        }
        central += std::string("PK\x01\x02", 4);
        put(central, 0x031e, 2); // made by: Unix
        put(central, entry.zip64 ? 45 : 20, 2);
        put(central, flags, 2);
        put(central, method, 2);
        put(central, 0, 2);
        put(central, 0x21, 2);
        put(central, crc, 4);
        // The central header always carries the true CRC and sizes, even where the local header
        // zeroed them for a descriptor.
        put(central, data.size(), 4);
        put(central, entry.content.size(), 4);
        put(central, entry.name.size(), 2);
        put(central, extra.size(), 2);
        put(central, 0, 2); // comment
        put(central, 0, 2); // disk
        put(central, 0, 2); // internal attributes
        // The Unix mode goes in the high 16 bits of the external attributes; 0100644 becomes
        // 0x81A40000.
        put(central, static_cast<std::uint64_t>(entry.mode) << 16, 4);
        put(central, offset, 4);
        central += entry.name + extra;
    }
    const std::uint64_t directory = out.size();
    out += central;
    // The zip64 record is 56 bytes and its size field (44) leaves out its first 12. The locator
    // that follows points back at the record and counts one disk.
    if (zip64_end_) {
        const std::uint64_t record = out.size();
        out += std::string("PK\x06\x06", 4);
        put(out, 44, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, listed, 8);
        put(out, listed, 8);
        put(out, central.size(), 8);
        put(out, directory, 8);
        out += std::string("PK\x06\x07", 4);
        put(out, 0, 4);
        put(out, record, 8);
        put(out, 1, 4);
    }
    // The ordinary end record is written in every case, with counts, size and offset kept at their
    // real values.
    out += std::string("PK\x05\x06", 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, listed, 2);
    put(out, listed, 2);
    put(out, central.size(), 4);
    put(out, directory, 4);
    put(out, 0, 2);
    return fw::Bytes(out.begin(), out.end());
}

} // namespace zip_test
