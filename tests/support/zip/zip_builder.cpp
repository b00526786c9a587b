// Zip archives built entry by entry with libzip.
#include "zip_builder.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace zip_test {

// The file-type bits join the permission bits, so bytes() can tell folders apart and store the
// whole mode.
ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& content, unsigned mode) {
    return raw(name, content, S_IFREG | mode);
}

// Adds the trailing "/" when it is missing, since that slash marks the entry as a folder by name.
ZipBuilder& ZipBuilder::folder(const std::string& name) {
    return raw(name.ends_with('/') ? name : name + "/", "", S_IFDIR | 0755);
}

// A link stores its target path as its content, with the S_IFLNK type bits.
ZipBuilder& ZipBuilder::link(const std::string& name, const std::string& target) {
    return raw(name, target, S_IFLNK | 0777);
}

// Each entry keeps the method in force when it is added, so stored() or compressed_with() only
// affects entries added afterwards.
ZipBuilder& ZipBuilder::raw(const std::string& name, const std::string& content, unsigned mode) {
    entries_.push_back(Entry{name, content, mode, method_});
    return *this;
}

ZipBuilder& ZipBuilder::stored() {
    return compressed_with(ZIP_CM_STORE);
}

ZipBuilder& ZipBuilder::compressed_with(int method) {
    method_ = method;
    return *this;
}

// Equal lengths keep every offset and size in the archive valid. Patches are applied to the
// finished bytes in bytes().
ZipBuilder& ZipBuilder::patch(const std::string& from, const std::string& to) {
    if (from.size() != to.size())
        throw std::invalid_argument("patch lengths differ");
    patches_.emplace_back(from, to);
    return *this;
}

fw::Bytes ZipBuilder::bytes() const {
    if (entries_.empty()) {
        // libzip writes nothing for an archive without entries: the bare end record.
        fw::Bytes end(22, 0);
        // The signature followed by 18 zero bytes: no entries, no directory, no comment.
        end[0] = 'P';
        end[1] = 'K';
        end[2] = 5;
        end[3] = 6;
        return end;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The archive is written into an empty buffer source. zip_source_keep adds a reference so the
    // buffer outlives zip_close, which frees the archive and drops the archive's own reference.
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error("zip_open_from_source");
    zip_source_keep(target);
    for (const auto& entry : entries_) {
        zip_source_t* data =
            zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        auto index = S_ISDIR(entry.mode)
                         ? zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8)
                         : zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        // zip_dir_add takes no source, so the one made for a folder is freed here.
        if (S_ISDIR(entry.mode))
            zip_source_free(data);
        if (index < 0)
            throw std::runtime_error(std::string("zip add: ") + zip_strerror(archive));
        // A negative method leaves libzip's default compression in place.
        if (entry.method >= 0 && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                                          entry.method, 0) != 0)
            throw std::runtime_error(std::string("zip method: ") + zip_strerror(archive));
        // Unix as the host system, with the mode in the high 16 bits, lets readers restore file
        // type and permissions.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(entry.mode) << 16);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close");
    // After closing, the kept source holds the whole archive. Seeking to the end gives its size,
    // then it is read from the start in one call.
    zip_source_open(target);
    zip_source_seek(target, 0, SEEK_END);
    auto size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    fw::Bytes out(static_cast<std::size_t>(size));
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    // Every occurrence of `from` is overwritten. Each new search starts one byte past the last
    // match and runs over bytes already patched, so overlapping matches are caught too.
    for (const auto& [from, to] : patches_) {
        auto at = std::search(out.begin(), out.end(), from.begin(), from.end());
        for (; at != out.end(); at = std::search(at + 1, out.end(), from.begin(), from.end()))
            std::copy(to.begin(), to.end(), at);
    }
    return out;
}

namespace {

// Bitwise CRC-32 with the reflected polynomial that zlib also uses. The mask 0u - (crc & 1) is all
// ones when the low bit is set and zero otherwise, which decides the xor. "123456789" gives
// 0xCBF43926.
std::uint32_t crc32_of(std::string_view data) {
    std::uint32_t crc = 0xffffffff;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Little-endian, lowest byte first, for widths of 2 or 4.
void put(std::string& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The fields that a stored entry's local and central headers share, from "version needed".
std::string shared_fields(std::string_view name, std::string_view data) {
    // These 26 bytes plus the 4-byte signature make the 30-byte fixed local header. Stored data
    // has equal compressed and uncompressed sizes.
    std::string out;
    put(out, 20, 2);   // version needed
    put(out, 0, 2);    // flags
    put(out, 0, 2);    // stored
    put(out, 0, 2);    // time
    put(out, 0x21, 2); // date: 1980-01-01
    put(out, crc32_of(data), 4);
    put(out, static_cast<std::uint32_t>(data.size()), 4);
    put(out, static_cast<std::uint32_t>(data.size()), 4);
    put(out, static_cast<std::uint32_t>(name.size()), 2);
    put(out, 0, 2); // extra length
    return out;
}

std::string local_entry(std::string_view name, std::string_view data) {
    std::string out("PK\x03\x04", 4);
    out += shared_fields(name, data);
    out += name;
    out += data;
    return out;
}

// Made-by, the shared fields, comment length, disk, attributes and offset give 46 bytes before the
// name, with no extra field.
std::string central_entry(std::string_view name, std::string_view data, std::uint32_t offset) {
    std::string out("PK\x01\x02", 4);
    put(out, 0x031e, 2); // made by: Unix
    out += shared_fields(name, data);
    put(out, 0, 2); // comment length
    put(out, 0, 2); // disk
    put(out, 0, 2); // internal attributes
    put(out, static_cast<std::uint32_t>(S_IFREG | 0644) << 16, 4);
    put(out, offset, 4);
    out += name;
    return out;
}

} // namespace

// The outer entry's data is a complete local entry of inner, 40 bytes (30 + 5 + 5). The directory
// lists both, so inner lies inside outer's data.
fw::Bytes nested_entries_zip() {
    const std::string inner_data = "inner";
    const std::string inner = local_entry("inner", inner_data);
    const std::string outer = local_entry("outer", inner);
    std::string central = central_entry("outer", inner, 0);
    // Inner's local header starts after outer's 30-byte header and 5-byte name, at offset 35.
    central += central_entry("inner", inner_data, static_cast<std::uint32_t>(30 + 5));
    std::string out = outer + central;
    std::string end("PK\x05\x06", 4);
    put(end, 0, 2);
    put(end, 0, 2);
    put(end, 2, 2);
    put(end, 2, 2);
    put(end, static_cast<std::uint32_t>(central.size()), 4);
    // outer.size() is 30 + 5 + 40 = 75, where the central directory begins.
    put(end, static_cast<std::uint32_t>(outer.size()), 4);
    put(end, 0, 2);
    out += end;
    return fw::Bytes(out.begin(), out.end());
}

// Two bytes after the end record, so the record no longer sits in the file's last 22 bytes.
fw::Bytes trailing_bytes_zip() {
    auto zip = ZipBuilder().file("index.html", "<p>hello</p>").bytes();
    zip.push_back('\n');
    zip.push_back('\n');
    return zip;
}

fw::Bytes two_end_records_zip() {
    auto zip = ZipBuilder().file("index.html", "<p>hello</p>").bytes();
    const std::size_t end = zip.size() - 22; // the end record, without a comment
    // The central directory offset sits at bytes 16 to 19 of the end record and is read back
    // little-endian.
    std::uint32_t directory = 0;
    for (int i = 3; i >= 0; --i)
        directory = (directory << 8) | zip[end + 16 + static_cast<std::size_t>(i)];
    std::string second("PK\x05\x06", 4);
    put(second, 0, 2);
    put(second, 0, 2);
    put(second, 1, 2);
    put(second, 1, 2);
    // This size spans the central directory and the first end record, from the directory up to
    // where the second record begins.
    put(second, static_cast<std::uint32_t>(zip.size() - directory), 4); // up to itself
    put(second, directory, 4);
    put(second, 0, 2);
    // The second record is 22 bytes long. Setting that as the first record's comment length makes
    // the first record's comment exactly the second record.
    zip[end + 20] = static_cast<std::uint8_t>(second.size()); // the first one's comment length
    zip.insert(zip.end(), second.begin(), second.end());
    return zip;
}

} // namespace zip_test
