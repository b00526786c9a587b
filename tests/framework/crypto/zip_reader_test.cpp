// The in-memory zip reader: entries and their names as stored, reads held to the declared
// size, damaged and encrypted entries, bytes that are not a zip, and archives that read two ways.
#include <framework/crypto/zip_reader.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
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
using zip_test::ZipBuilder;

std::string text_of(const fw::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Offsets in the first local header and in the first central directory header.
constexpr std::size_t LOCAL_FLAGS = 6;
constexpr std::size_t LOCAL_SIZE = 22;
constexpr std::size_t CENTRAL_FLAGS = 8;
constexpr std::size_t CENTRAL_SIZE = 24;

std::size_t central_header(const fw::Bytes& zip) {
    const std::string text = text_of(zip);
    const auto at = text.find(std::string("PK\x01\x02", 4));
    if (at == std::string::npos)
        throw std::runtime_error("no central directory");
    return at;
}

void write_u32(fw::Bytes& zip, std::size_t at, std::uint32_t value) {
    std::memcpy(zip.data() + at, &value, 4);
}

// Sets the declared size of the first entry in both of its headers.
fw::Bytes declaring(fw::Bytes zip, std::uint32_t size) {
    write_u32(zip, LOCAL_SIZE, size);
    write_u32(zip, central_header(zip) + CENTRAL_SIZE, size);
    return zip;
}

TEST(ZipReader, ListsAndReadsStoredAndDeflatedEntries) {
    const std::string big(100'000, 'a');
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
    EXPECT_EQ(tool->unix_mode, S_IFREG | 0755u);
    EXPECT_EQ(text_of(reader->read_whole(*tool).value()), big);

    auto note = reader->entry(1);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->method, ZIP_CM_STORE);
    EXPECT_EQ(text_of(reader->read_whole(*note).value()), "hello");

    auto share = reader->entry(2);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->name, "share/");
    EXPECT_EQ(share->unix_mode, S_IFDIR | 0755u);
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
    for (std::uint64_t i = 0; i < reader->count(); ++i)
        names.push_back(reader->entry(i).value().name);
    EXPECT_EQ(names, (std::vector<std::string>{"../escape", "/tmp/abs", "dir//x"}));
}

TEST(ZipReader, RefusesBytesThatAreNotAZip) {
    const auto good = ZipBuilder().file("a", "a").bytes();
    for (const fw::Bytes& bad :
         {fw::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'},
          fw::Bytes(good.begin(), good.begin() + good.size() / 2), fw::Bytes(1000, 0)}) {
        auto reader = ZipReader::open(bad);
        ASSERT_FALSE(reader) << bad.size();
        EXPECT_EQ(reader.error().kind, ZipOpenError::Kind::archive);
        EXPECT_FALSE(reader.error().message.empty());
    }
}

TEST(ZipReader, ReadFaults) {
    auto bad_crc = ZipBuilder().stored().file("a", "<p>hello</p>").bytes();
    const std::string text = text_of(bad_crc);
    bad_crc[text.find("<p>hello</p>") + 3] = 'j';

    auto encrypted = ZipBuilder().stored().file("a", "aaaa").bytes();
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
        std::uint64_t handed_on = 0;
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

// Offset of the `n`th (from 0) occurrence of `signature` in `zip`.
std::size_t nth(const fw::Bytes& zip, std::string_view signature, int n) {
    const std::string text = text_of(zip);
    std::size_t at = text.find(signature);
    for (; n > 0 && at != std::string::npos; --n)
        at = text.find(signature, at + 1);
    if (at == std::string::npos)
        throw std::runtime_error("signature not found");
    return at;
}

// Two names that read alike as code page 437: "├⌐" flagged as UTF-8, and its CP437 bytes
// C3 A9 without the flag.
fw::Bytes names_that_decode_alike() {
    auto zip = ZipBuilder().file("\u251c\u2310", "one").file("\u00e9", "two").bytes();
    const std::string local("PK\x03\x04", 4);
    const std::string central("PK\x01\x02", 4);
    zip[nth(zip, local, 1) + LOCAL_FLAGS + 1] &= static_cast<std::uint8_t>(~0x08);
    zip[nth(zip, central, 1) + CENTRAL_FLAGS + 1] &= static_cast<std::uint8_t>(~0x08);
    return zip;
}

TEST(ZipReader, TheConsistencyCheckRefusesArchivesThatReadTwoWays) {
    using Kind = ZipOpenError::Kind;
    auto local_name_differs = ZipBuilder().stored().file("index.html", "a").bytes();
    local_name_differs[30] = 'X'; // the local header's copy of the name only
    struct Case {
        std::string name;
        fw::Bytes zip;
        Kind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"repeated name",
         ZipBuilder()
             .file("index.html", "a")
             .file("indeX.html", "b")
             .patch("indeX", "index")
             .bytes(),
         Kind::archive, "File already exists"},
        {"names that decode alike", names_that_decode_alike(), Kind::ambiguous,
         "it holds `\u251c\u2310` twice"},
        {"local header differs", local_name_differs, Kind::archive, "Zip archive inconsistent"},
        {"nested entries", zip_test::nested_entries_zip(), Kind::ambiguous,
         "its entries `outer` and `inner` overlap"},
        {"bytes after the end record", zip_test::trailing_bytes_zip(), Kind::archive,
         "Zip archive inconsistent"},
        {"two end records", zip_test::two_end_records_zip(), Kind::ambiguous,
         "it has more than one end record"},
    };
    for (const auto& c : cases) {
        auto checked = ZipReader::open(
            c.zip, {.check_consistency = true, .names = fw::crypto::ZipNames::strict});
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().kind, c.kind) << c.name;
        EXPECT_TRUE(checked.error().message.starts_with(c.message))
            << c.name << ": " << checked.error().message;
    }
    // What the check adds: without it, each but the first opens.
    for (std::size_t i = 1; i < cases.size(); ++i)
        EXPECT_TRUE(ZipReader::open(cases[i].zip, {.names = fw::crypto::ZipNames::strict}))
            << cases[i].name;
}

TEST(ZipReader, TheConsistencyCheckPassesPlainArchives) {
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
    auto empty = ZipReader::open(ZipBuilder().bytes(), {.check_consistency = true});
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->count(), 0u);
}

} // namespace
