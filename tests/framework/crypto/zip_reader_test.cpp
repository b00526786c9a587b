// The in-memory zip reader: entries and their names as stored, reads held to the declared
// size, damaged and encrypted entries, bytes that are not a zip, and archives that read two ways.
#include <framework/crypto/zip_reader.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip/ambiguous_archives.hpp>
#include <zip/laid_out_zip.hpp>
#include <zip/zip_builder.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fw::crypto::ZipOpenError;
using fw::crypto::ZipReader;
using Fault = fw::crypto::ZipReadError::Fault;
using zip_test::LaidEntry;
using zip_test::LaidOutZip;
using zip_test::ZipBuilder;

std::string text_of(const fw::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Offsets in the first local header and in the first central directory header.
constexpr std::size_t LOCAL_FLAGS = 6;
// The zip format places the uncompressed size at offset 22 of the local header and at 24 of the
// central header, with the flags at 6 and 8. They are absolute offsets here only because the first
// local header starts at byte 0.
constexpr std::size_t LOCAL_SIZE = 22;
constexpr std::size_t CENTRAL_FLAGS = 8;
constexpr std::size_t CENTRAL_SIZE = 24;

// Finds the first central directory header by its signature in the raw bytes. Throwing instead of
// returning npos keeps callers from writing at npos plus an offset. The search assumes that no
// earlier entry's data contains the signature.
std::size_t central_header(const fw::Bytes& zip) {
    const std::string text = text_of(zip);
    const auto at = text.find(std::string("PK\x01\x02", 4));
    if (at == std::string::npos)
        throw std::runtime_error("no central directory");
    return at;
}

// Writes the four bytes of value as they lie in memory, which matches the format's little-endian
// fields on a little-endian host. The caller must leave four bytes in range at at.
void write_u32(fw::Bytes& zip, std::size_t at, std::uint32_t value) {
    std::memcpy(zip.data() + at, &value, 4);
}

// Sets the declared size of the first entry in both of its headers.
fw::Bytes declaring(fw::Bytes zip, std::uint32_t size) {
    // Both copies are changed so the two headers agree. Only the declared output length changes;
    // the compressed size and the data stay as built.
    write_u32(zip, LOCAL_SIZE, size);
    write_u32(zip, central_header(zip) + CENTRAL_SIZE, size);
    return zip;
}

TEST(ZipReader, ListsAndReadsStoredAndDeflatedEntries) {
    const std::string big(100'000, 'a');
    // stored() switches the entries added after it to the store method: the first entry reads back
    // deflated and the second stored.
    const auto zip = ZipBuilder()
                         .file("bin/tool", big, 0755)
                         .stored()
                         .file("note.txt", "hello")
                         .folder("share")
                         .bytes();
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->count(), 3u);

    auto tool = reader->entry(0);
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->name, "bin/tool");
    EXPECT_EQ(tool->size, big.size());
    EXPECT_EQ(tool->method, ZIP_CM_DEFLATE);
    EXPECT_FALSE(tool->encrypted);
    // The mode is given as 0755 but comes back with the regular-file type bits added.
    EXPECT_EQ(tool->unix_mode, S_IFREG | 0755u);
    EXPECT_EQ(text_of(reader->read_whole(*tool).value()), big);

    auto note = reader->entry(1);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->method, ZIP_CM_STORE);
    EXPECT_EQ(text_of(reader->read_whole(*note).value()), "hello");

    auto share = reader->entry(2);
    ASSERT_TRUE(share);
    // A folder comes back with a trailing slash and with the directory type and mode 0755.
    EXPECT_EQ(share->name, "share/");
    EXPECT_EQ(share->unix_mode, S_IFDIR | 0755u);
    // Index 3 is one past the last entry, so entry gives an empty result rather than an error.
    EXPECT_FALSE(reader->entry(3));
}

TEST(ZipReader, NamesComeBackAsStored) {
    // libzip would not store these names as given: they are written over same-length ones.
    const auto patched = ZipBuilder()
                             .file("XXXescape", "a")
                             .file("XtmpXabs", "b")
                             .file("dir//x", "c")
                             .patch("XXXescape", "../escape")
                             .patch("XtmpXabs", "/tmp/abs")
                             .bytes();
    auto reader = ZipReader::open(patched);
    ASSERT_TRUE(reader);
    std::vector<std::string> names;
    // value() throws, and so fails the test, if an index within count() cannot be read.
    for (std::uint64_t i = 0; i < reader->count(); ++i)
        names.push_back(reader->entry(i).value().name);
    // Names come back byte for byte and in central directory order, with the parent step, the
    // leading slash and the doubled slash left as they are.
    EXPECT_EQ(names, (std::vector<std::string>{"../escape", "/tmp/abs", "dir//x"}));
}

TEST(ZipReader, RefusesBytesThatAreNotAZip) {
    const auto good = ZipBuilder().file("a", "a").bytes();
    // Three shapes of non-zip: plain text, a real archive cut in half so that its end record is
    // gone, and 1000 zero bytes with no signature at all.
    for (const fw::Bytes& bad :
         {fw::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'},
          fw::Bytes(good.begin(), good.begin() + good.size() / 2), fw::Bytes(1000, 0)}) {
        auto reader = ZipReader::open(bad);
        ASSERT_FALSE(reader) << bad.size();
        // These refusals are of kind archive with a non-empty message, unlike the ambiguous kind
        // that the consistency check gives.
        EXPECT_EQ(reader.error().kind, ZipOpenError::Kind::archive);
        EXPECT_FALSE(reader.error().message.empty());
    }
}

TEST(ZipReader, ReadFaults) {
    auto bad_crc = ZipBuilder().stored().file("a", "<p>hello</p>").bytes();
    const std::string text = text_of(bad_crc);
    // Stored data lies in the archive as is, so a text search finds it. Changing one byte keeps
    // the sizes right but breaks the CRC-32.
    bad_crc[text.find("<p>hello</p>") + 3] = 'j';

    auto encrypted = ZipBuilder().stored().file("a", "aaaa").bytes();
    // Bit 0 of the general-purpose flags marks an entry as encrypted. It is set in both headers so
    // they agree, while the data itself stays plain.
    encrypted[LOCAL_FLAGS] |= 1;
    encrypted[central_header(encrypted) + CENTRAL_FLAGS] |= 1;

    struct Case {
        const char* name;
        fw::Bytes zip;
        Fault fault;
    };
    const Case cases[] = {
        // Inflates to far more than the 4 bytes it declares, as a bomb would.
        {"longer than declared",
         declaring(ZipBuilder().file("a", std::string(50'000, 'z')).bytes(), 4), Fault::longer},
        // libzip itself holds the data to the declared size once it ends.
        {"shorter than declared", declaring(ZipBuilder().file("a", "short").bytes(), 500),
         Fault::corrupt},
        {"CRC mismatch", bad_crc, Fault::corrupt},
        {"encrypted", encrypted, Fault::encrypted},
    };
    for (const auto& c : cases) {
        auto reader = ZipReader::open(c.zip);
        ASSERT_TRUE(reader) << c.name;
        auto entry = reader->entry(0);
        ASSERT_TRUE(entry) << c.name;
        // handed_on totals what the sink received before the fault. The bound below requires that
        // no case passes on more than the declared size, whatever the data really holds.
        std::uint64_t handed_on = 0;
        // The sink returns true to keep reading, so every one of these reads ends in a fault from
        // the reader and not from the sink.
        auto read = reader->read(*entry, [&](std::span<const std::uint8_t> piece) {
            handed_on += piece.size();
            return true;
        });
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().fault, c.fault) << c.name;
        EXPECT_LE(handed_on, entry->size) << c.name;
    }
}

TEST(ZipReader, ASinkStopsTheRead) {
    // The sink returns false on its first piece. The read must then end with Fault::stopped and
    // never call the sink again, which the count of one checks.
    const auto zip = ZipBuilder().file("a", std::string(200'000, 'x')).bytes();
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader);
    int pieces = 0;
    auto read = reader->read(reader->entry(0).value(), [&](std::span<const std::uint8_t>) {
        ++pieces;
        return false;
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().fault, Fault::stopped);
    EXPECT_EQ(pieces, 1);
}

// Two names that read alike: "é" flagged as UTF-8, and its code page 437 byte 0x82 without the
// flag (not valid UTF-8, so read as code page 437).
fw::Bytes names_that_decode_alike() {
    // The first entry sets the UTF-8 flag; the second stores the byte 0x82 unflagged.
    return LaidOutZip()
        .add({.name = "\u00e9", .content = "one", .utf8 = true})
        .add({.name = "\x82", .content = "two"})
        .bytes();
}

TEST(ZipReader, TheConsistencyCheckRefusesArchivesThatReadTwoWays) {
    using Kind = ZipOpenError::Kind;
    auto local_name_differs = ZipBuilder().stored().file("index.html", "a").bytes();
    // A local header's fixed part is 30 bytes long, so offset 30 is the first byte of its name.
    // The central directory still says index.html.
    local_name_differs[30] = 'X'; // the local header's copy of the name only
    struct Case {
        std::string name;
        fw::Bytes zip;
        Kind kind;
        std::string message;
    };
    // The repeated-name case builds "indeX.html" so that the builder accepts two entries, then
    // patches the name to match the first.
    const std::vector<Case> cases = {
        {"repeated name",
         ZipBuilder()
             .file("index.html", "a")
             .file("indeX.html", "b")
             .patch("indeX", "index")
             .bytes(),
         Kind::ambiguous, "it holds `index.html` twice"},
        {"names that decode alike", names_that_decode_alike(), Kind::ambiguous,
         "it holds `\u00e9` twice"},
        {"local header differs", local_name_differs, Kind::ambiguous,
         "the local header of `index.html` disagrees with its central directory"},
        {"nested entries", zip_test::nested_entries_zip(), Kind::ambiguous,
         "its entries `outer` and `inner` overlap"},
        {"bytes after the end record", zip_test::trailing_bytes_zip(), Kind::ambiguous,
         "bytes follow its end record"},
        {"two end records", zip_test::two_end_records_zip(), Kind::ambiguous,
         "it has more than one end record"},
    };
    for (const auto& c : cases) {
        // With check_consistency set, open refuses each archive with kind ambiguous before any
        // entry is read.
        auto checked = ZipReader::open(c.zip, {.check_consistency = true});
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().kind, c.kind) << c.name;
        // Messages are matched as prefixes, so the text after them may add detail.
        EXPECT_TRUE(checked.error().message.starts_with(c.message))
            << c.name << ": " << checked.error().message;
    }
    // What the check adds: without it, each but the first opens.
    for (std::size_t i = 1; i < cases.size(); ++i)
        EXPECT_TRUE(ZipReader::open(cases[i].zip)) << cases[i].name;
}

TEST(ZipReader, TheConsistencyCheckPassesPlainArchives) {
    // The archive holds one entry of each kind the builder adds here: deflated file, stored file,
    // folder and symbolic link.
    const auto zip = ZipBuilder()
                         .file("bin/tool", std::string(100'000, 'a'), 0755)
                         .stored()
                         .file("note.txt", "hello")
                         .folder("share")
                         .link("share/link", "../note.txt")
                         .bytes();
    auto reader = ZipReader::open(zip, {.check_consistency = true});
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ(reader->count(), 4u);
    // An archive with no entries passes the check and counts zero.
    auto empty = ZipReader::open(ZipBuilder().bytes(), {.check_consistency = true});
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->count(), 0u);
}

// Shapes that honest writers make: data descriptors with or without their signature, with
// 4-byte or (after a zip64 field) 8-byte sizes, local sizes left zero or given, and a zip64 end
// record whose own fields are not saturated.
TEST(ZipReader, TheConsistencyCheckPassesHonestLayouts) {
    const std::string page = "<!doctype html><p>the page</p>\n";
    struct Case {
        std::string name;
        LaidOutZip zip;
    };
    // with puts the varied layout on index.html and always follows it with a plain app.js. Each
    // case therefore also reads the entry that comes after the descriptor or zip64 field.
    auto with = [&](LaidEntry entry) {
        entry.name = "index.html";
        entry.content = page;
        return LaidOutZip().add(entry).add({.name = "app.js", .content = "1;"});
    };
    const std::vector<Case> cases = {
        {"descriptor with signature", with({.descriptor = true})},
        {"descriptor without signature", with({.descriptor = true, .descriptor_signature = false})},
        {"deflated, descriptor", with({.deflate = true, .descriptor = true})},
        {"zip64 descriptor", with({.deflate = true, .descriptor = true, .zip64 = true})},
        {"zip64 descriptor without signature",
         with({.descriptor = true, .descriptor_signature = false, .zip64 = true})},
        {"zip64 sizes, no descriptor", with({.deflate = true, .zip64 = true})},
        {"zip64 end record, not saturated", with({.deflate = true}).zip64_end()},
    };
    for (const auto& c : cases) {
        const auto zip = c.zip.bytes();
        auto reader = ZipReader::open(zip, {.check_consistency = true});
        ASSERT_TRUE(reader) << c.name << ": " << reader.error().message;
        ASSERT_EQ(reader->count(), 2u) << c.name;
        EXPECT_EQ(reader->entry(0)->name, "index.html") << c.name;
        // Reading the content back shows that the data was found under that layout, not only
        // listed.
        EXPECT_EQ(text_of(reader->read_whole(*reader->entry(0)).value()), page) << c.name;
        EXPECT_EQ(text_of(reader->read_whole(*reader->entry(1)).value()), "1;") << c.name;
    }
}

TEST(ZipReader, TheConsistencyCheckRefusesEveryShapeThatReadsTwoWays) {
    // ambiguous_archives supplies each shape with its exact reason, so here the message must match
    // in full and not by prefix.
    for (const auto& c : zip_test::ambiguous_archives()) {
        auto checked = ZipReader::open(c.bytes, {.check_consistency = true});
        ASSERT_FALSE(checked) << c.label;
        EXPECT_EQ(checked.error().kind, ZipOpenError::Kind::ambiguous) << c.label;
        EXPECT_EQ(checked.error().message, c.reason) << c.label;
    }
}

// A name flagged as UTF-8 is used unchanged; others as Info-ZIP's Unicode path field says while
// it matches, as UTF-8 when they are, else as code page 437.
TEST(ZipReader, NamesReadOneWay) {
    struct Case {
        std::string name;
        LaidEntry entry;
        std::string read;
    };
    const std::vector<Case> cases = {
        {"flagged UTF-8", {.name = "\u00fc-\u00e9.txt", .utf8 = true}, "\u00fc-\u00e9.txt"},
        {"UTF-8 without the flag", {.name = "\u00fc-\u00e9.txt"}, "\u00fc-\u00e9.txt"},
        {"Unicode path field",
         {.name = "\x81-\x82.txt", .unicode_path = "\u00fc-\u00e9.txt"},
         "\u00fc-\u00e9.txt"},
        {"code page 437", {.name = "\x81-\x82.txt"}, "\u00fc-\u00e9.txt"},
    };
    // c is a copy, so setting its content leaves the shared cases untouched.
    for (auto c : cases) {
        c.entry.content = "x";
        const auto zip = LaidOutZip().add(c.entry).bytes();
        // With the check on, this also shows that every naming scheme passes the consistency
        // check.
        auto reader = ZipReader::open(zip, {.check_consistency = true});
        ASSERT_TRUE(reader) << c.name << ": " << reader.error().message;
        EXPECT_EQ(reader->entry(0)->name, c.read) << c.name;
    }
}

} // namespace
