// The in-memory zip reader: names, methods, CRC, declared sizes, encryption, damaged input and
// archives that another zip tool could read differently.
#include <orvane_shell/bundle.hpp>

#include <bundle/bundle_fixtures.hpp>
#include <gtest/gtest.h>
#include <zip.h>
#include <zip/ambiguous_archives.hpp>
#include <zip/tool_archives.hpp>
#include <zip/zip_builder.hpp>

#include <atomic>
#include <cstring>
#include <thread>

namespace bundle = orvane_shell::bundle;
using bundle_test::make_zip;

namespace {

// Tests ZipBundle, which opens a whole zip archive held in memory, serves each entry's bytes by
// exact name through read and lists them through names. open refuses input that is not a zip, or
// that another tool could read as a different set of files. read returns nothing for an entry
// whose method, encryption flag, CRC or size does not check out. bytes_of and text_of convert
// between text and fw::Bytes; the helpers patch header fields in archives built by make_zip.
fw::Bytes bytes_of(std::string_view text) {
    return fw::Bytes(text.begin(), text.end());
}

std::string text_of(const fw::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Offset of the uncompressed size in the first local file header.
constexpr std::size_t LOCAL_UNCOMPRESSED = 22;

// Overwrites the four bytes at at with value as laid out in host memory.
void write_u32(std::string& data, std::size_t at, std::uint32_t value) {
    std::memcpy(data.data() + at, &value, 4);
}

// Offset of the central directory header of the first entry.
std::size_t central_header(const std::string& zip) {
    // The first central directory signature, which opens the first entry's central header.
    const auto at = zip.find(std::string("PK\x01\x02", 4));
    if (at == std::string::npos)
        throw std::runtime_error("no central directory");
    return at;
}

TEST(ZipBundle, ReadsStoredAndDeflatedEntriesByExactName) {
    const std::string big(100'000, 'a');
    // Entries are given as name, content and whether to deflate them.
    auto zip = bundle::ZipBundle::open(bytes_of(make_zip(
        {{"index.html", "<p>hi</p>", false}, {"js/app.js", big, true}, {"empty.txt", "", true}})));
    ASSERT_TRUE(zip);
    EXPECT_EQ(text_of(zip->read("index.html").value()), "<p>hi</p>");
    EXPECT_EQ(text_of(zip->read("js/app.js").value()), big);
    EXPECT_EQ(zip->read("empty.txt").value().size(), 0u);
    // Names match byte for byte, with no case folding and no stripping of a leading slash.
    EXPECT_FALSE(zip->read("INDEX.HTML"));
    EXPECT_FALSE(zip->read("/index.html"));
    EXPECT_FALSE(zip->read("missing"));
    // names lists the entries in archive order.
    EXPECT_EQ(zip->names(), (std::vector<std::string>{"index.html", "js/app.js", "empty.txt"}));
}

TEST(ZipBundle, RefusesWhatIsNotAZip) {
    const std::string good = make_zip({{"index.html", "x"}});
    for (const std::string& bad :
         {std::string(), std::string("not a zip at all"), good.substr(0, good.size() / 2),
          good.substr(0, good.size() - 10), std::string(1000, '\0')}) {
        EXPECT_FALSE(bundle::ZipBundle::open(bytes_of(bad))) << bad.size();
    }
}

// Signed bytes must name one set of files: archives in which another zip tool could find another
// "desktop-bundle.json" are refused whole.
TEST(ZipBundle, RefusesArchivesThatReadTwoWays) {
    using zip_test::ZipBuilder;
    // Offset 30 of a local header is the first byte of the file name; the central directory still
    // says desktop-bundle.json.
    std::string local_name_differs =
        make_zip({{"desktop-bundle.json", R"({"version":"2.0.0"})", false}});
    local_name_differs[30] = 'X'; // the name in the local header only
    // The repeated-name archive writes its second entry under a near name, then patches it to the
    // first name.
    const std::vector<std::pair<std::string, fw::Bytes>> cases = {
        {"repeated name", ZipBuilder()
                              .file("desktop-bundle.json", R"({"version":"1.0.0"})")
                              .file("desktop-bundle.jsoX", R"({"version":"6.6.6"})")
                              .patch("desktop-bundle.jsoX", "desktop-bundle.json")
                              .bytes()},
        {"local header differs", bytes_of(local_name_differs)},
        {"overlapping entries", zip_test::nested_entries_zip()},
        {"bytes after the end record", zip_test::trailing_bytes_zip()},
        {"two end records", zip_test::two_end_records_zip()},
    };
    for (const auto& [name, zip] : cases)
        EXPECT_FALSE(bundle::ZipBundle::open(zip)) << name;
}

// What `zip` and Python's zipfile write opens, every file under its name as it was on disk.
TEST(ZipBundle, OpensWhatZipToolsWrite) {
    const auto& tree = zip_test::web_client_tree();
    for (const auto& made : zip_test::archives_made_by_tools()) {
        auto zip = bundle::ZipBundle::open(made.bytes);
        ASSERT_TRUE(zip) << made.label;
        // An archive written from standard input holds one entry named "-" with the app.js
        // content.
        if (made.from_standard_input) {
            EXPECT_EQ(zip->names(), std::vector<std::string>{"-"}) << made.label;
            EXPECT_EQ(text_of(zip->read("-").value_or(fw::Bytes{})), tree.files.at("assets/app.js"))
                << made.label;
            continue;
        }
        for (const auto& [name, content] : tree.files) {
            auto read = zip->read(name);
            ASSERT_TRUE(read) << made.label << ": " << name;
            EXPECT_EQ(text_of(*read), content) << made.label << ": " << name;
        }
    }
}

TEST(ZipBundle, RefusesEveryShapeThatReadsTwoWays) {
    for (const auto& c : zip_test::ambiguous_archives())
        EXPECT_FALSE(bundle::ZipBundle::open(c.bytes)) << c.label;
}

TEST(ZipBundle, EntryWithABadCrcReadsAsNothing) {
    std::string zip = make_zip({{"index.html", "<p>hello</p>", false}});
    const auto at = zip.find("<p>hello</p>");
    ASSERT_NE(at, std::string::npos);
    // One byte of the stored data changes, so the recorded CRC no longer matches.
    zip[at + 3] = 'j';
    auto opened = bundle::ZipBundle::open(bytes_of(zip));
    // The archive still opens; only the damaged entry reads as nothing.
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->read("index.html"));
}

TEST(ZipBundle, ReadsAreCappedAtTheDeclaredSize) {
    // Declare 4 bytes for an entry that inflates to far more, as a bomb would.
    std::string zip = make_zip({{"index.html", std::string(50'000, 'z'), true}});
    // The local header declares it at offset 22, the central header at offset 24.
    write_u32(zip, LOCAL_UNCOMPRESSED, 4);
    write_u32(zip, central_header(zip) + 24, 4);
    auto opened = bundle::ZipBundle::open(bytes_of(zip));
    ASSERT_TRUE(opened);
    // Inflating past the declared size fails the read instead of returning more.
    EXPECT_FALSE(opened->read("index.html"));
}

TEST(ZipBundle, ShorterThanDeclaredReadsAsNothing) {
    std::string zip = make_zip({{"index.html", "short", false}});
    write_u32(zip, LOCAL_UNCOMPRESSED, 500);
    write_u32(zip, central_header(zip) + 24, 500);
    auto opened = bundle::ZipBundle::open(bytes_of(zip));
    // open may refuse this archive; if it opens, the entry must still not read.
    if (opened) {
        EXPECT_FALSE(opened->read("index.html"));
    }
}

TEST(ZipBundle, RefusesEntriesDeclaredAboveTheCap) {
    // A real bomb: 256 MiB of zeros deflate to about 256 KiB.
    const std::string zeros(bundle::ZipBundle::MAX_ENTRY_BYTES + 1, '\0');
    auto opened = bundle::ZipBundle::open(bytes_of(make_zip({{"bomb.bin", zeros, true}})));
    ASSERT_TRUE(opened);
    // The archive opens, but an entry one byte above MAX_ENTRY_BYTES is never read.
    EXPECT_FALSE(opened->read("bomb.bin"));
}

TEST(ZipBundle, RefusesOtherMethodsAndEncryption) {
    std::string zip = make_zip({{"a.txt", "aaaa", false}, {"b.txt", "bbbb", false}});
    // Mark the first entry as bzip2 (method 12) in both headers.
    zip[8] = 12;
    // Offset 10 of a central header holds the method, like offset 8 of the local header.
    zip[central_header(zip) + 10] = 12;
    auto opened = bundle::ZipBundle::open(bytes_of(zip));
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->read("a.txt"));
    // The other entry still reads, so one bad method does not spoil the archive.
    EXPECT_EQ(text_of(opened->read("b.txt").value()), "bbbb");

    // Traditional PKWARE encryption: general purpose flag bit 0.
    std::string encrypted = make_zip({{"a.txt", "aaaa", false}});
    // The flags sit at offset 6 of the local header and offset 8 of the central header.
    encrypted[6] = static_cast<char>(encrypted[6] | 1);
    encrypted[central_header(encrypted) + 8] =
        static_cast<char>(encrypted[central_header(encrypted) + 8] | 1);
    auto locked = bundle::ZipBundle::open(bytes_of(encrypted));
    if (locked) {
        EXPECT_FALSE(locked->read("a.txt"));
    }
}

TEST(ZipBundle, KeepsTraversalNamesAsPlainKeys) {
    auto opened = bundle::ZipBundle::open(
        bytes_of(make_zip({{"../evil.html", "evil"}, {"index.html", "ok"}})));
    ASSERT_TRUE(opened);
    EXPECT_EQ(text_of(opened->read("index.html").value()), "ok");
    // Names are not normalized: the traversal entry is not found as "evil.html".
    EXPECT_FALSE(opened->read("evil.html"));
}

TEST(ZipBundle, ConcurrentReadsShareOneReader) {
    auto opened = bundle::ZipBundle::open(
        bytes_of(make_zip({{"a", std::string(20'000, 'a')}, {"b", std::string(20'000, 'b')}})));
    ASSERT_TRUE(opened);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Threads alternate names so both entries are read at the same time.
                const char* name = (t + i) % 2 ? "a" : "b";
                auto data = opened->read(name);
                // A read counts only if it has all 20,000 bytes and starts with the entry's own
                // letter.
                if (data && data->size() == 20'000 &&
                    (*data)[0] == static_cast<std::uint8_t>(*name))
                    ++good;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // 8 threads times 50 reads gives 400.
    EXPECT_EQ(good.load(), 400);
}

} // namespace
