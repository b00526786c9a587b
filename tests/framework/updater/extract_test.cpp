// Extraction of a package into an empty folder: the modes files and folders get, the methods
// accepted, archives that read two ways, and the cap on what one package may write.
#include <framework/updater/detail/extract.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <updater/updater_fixtures.hpp>
#include <zip.h>
#include <zip/ambiguous_archives.hpp>
#include <zip/tool_archives.hpp>

#include <string>
#include <vector>

namespace {

using namespace updater_test;
using fw::updater::detail::extract_zip;

constexpr std::uint64_t NO_CAP = 1ull << 40;

class ExtractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::umask(022);
        fs::create_directory(root);
    }
    std::expected<void, std::string> extract(const fw::Bytes& package,
                                             std::uint64_t cap = NO_CAP) const {
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto extracted = extract_zip(package, fd, cap);
        ::close(fd);
        return extracted;
    }
    mode_t mode_of(const std::string& path) const {
        struct stat info {};
        EXPECT_EQ(::lstat((root / path).c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    TempDir dir;
    fs::path root = dir.path() / "root";
};

// Only whether a file is executable comes from the archive: nothing installs writable by
// others, whatever mode the archive gives.
TEST_F(ExtractTest, FilesAre0644Or0755AndFolders0755) {
    struct Case {
        std::string name;
        unsigned archived;
        mode_t installed;
    };
    const std::vector<Case> files = {
        {"world-writable", 0777, 0755}, {"all-read-write", 0666, 0644}, {"group-only", 0640, 0644},
        {"private", 0600, 0644},        {"owner-exec", 0700, 0755},     {"others-exec", 0001, 0755},
        {"plain", 0644, 0644},          {"program", 0755, 0755},        {"no-bits", 0000, 0644},
    };
    ZipBuilder zip;
    for (const auto& f : files)
        zip.file(f.name, "x", f.archived);
    zip.raw("open-folder/", "", S_IFDIR | 0777).raw("closed-folder/", "", S_IFDIR | 0700);
    auto extracted = extract(zip.bytes());
    ASSERT_TRUE(extracted) << extracted.error();
    for (const auto& f : files)
        EXPECT_EQ(mode_of(f.name), f.installed) << f.name;
    EXPECT_EQ(mode_of("open-folder"), 0755u);
    EXPECT_EQ(mode_of("closed-folder"), 0755u);
}

// Our packages are stored or deflated; another method is refused before anything is decoded.
TEST_F(ExtractTest, OnlyStoredAndDeflatedEntriesAreAccepted) {
    ASSERT_TRUE(zip_compression_method_supported(ZIP_CM_BZIP2, 1));
    auto bzip2 = ZipBuilder().file("a", "plain").compressed_with(ZIP_CM_BZIP2).file("b", "bzip2");
    auto refused = extract(bzip2.bytes());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the package's entry `b` uses compression method 12; only stored "
                               "and deflate entries are accepted");

    auto accepted =
        extract(ZipBuilder().file("deflated", "x").stored().file("stored", "y").bytes());
    EXPECT_TRUE(accepted) << accepted.error();
}

// An archive that another zip tool could read differently is refused before anything is written.
TEST_F(ExtractTest, PackagesThatReadTwoWaysAreRefused) {
    auto refused = extract(zip_test::nested_entries_zip());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the package can be read in more than one way: its entries `outer` "
                               "and `inner` overlap");
    EXPECT_TRUE(fs::is_empty(root));
}

// The cap counts the bytes written, files and link targets alike, up to and including it.
TEST_F(ExtractTest, APackageWritesAtMostItsCap) {
    const auto package = ZipBuilder()
                             .file("a", std::string(600, 'a'))
                             .link("l", "a") // one byte
                             .file("b", std::string(399, 'b'))
                             .bytes();
    struct Case {
        std::uint64_t cap;
        std::string error;
    };
    const std::vector<Case> cases = {
        {1000, ""},
        {999, "the package would write more than 999 bytes"},
        {600, "the package would write more than 600 bytes"},
        {0, "the package would write more than 0 bytes"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::create_directory(root);
        auto extracted = extract(package, c.cap);
        if (c.error.empty()) {
            EXPECT_TRUE(extracted) << c.cap << ": " << extracted.error();
        } else {
            ASSERT_FALSE(extracted) << c.cap;
            EXPECT_EQ(extracted.error(), c.error) << c.cap;
        }
    }

    // A small deflate stream that expands far beyond the cap stops at the cap.
    fs::remove_all(root);
    fs::create_directory(root);
    const auto bomb = ZipBuilder().file("zeros", std::string(8 * 1024 * 1024, '\0')).bytes();
    ASSERT_LT(bomb.size(), 64u * 1024);
    auto bombed = extract(bomb, 1024 * 1024);
    ASSERT_FALSE(bombed);
    EXPECT_EQ(bombed.error(), "the package would write more than 1048576 bytes");
    EXPECT_LE(fs::file_size(root / "zeros"), 1024u * 1024);
}

// What `zip` and Python's zipfile write extracts whole, files as 0644 or 0755. Info-ZIP records
// a file read from standard input with the mode of its pipe: that one stays refused.
TEST_F(ExtractTest, ExtractsWhatZipToolsWrite) {
    const auto& tree = zip_test::web_client_tree();
    for (const auto& made : zip_test::archives_made_by_tools()) {
        fs::remove_all(root);
        fs::create_directory(root);
        auto extracted = extract(made.bytes);
        if (made.from_standard_input) {
            ASSERT_FALSE(extracted) << made.label;
            EXPECT_EQ(extracted.error(), "the package holds a device or other special file: `-`");
            continue;
        }
        ASSERT_TRUE(extracted) << made.label << ": " << extracted.error();
        for (const auto& [name, content] : tree.files) {
            EXPECT_EQ(read_text(root / name), content) << made.label << ": " << name;
            EXPECT_EQ(mode_of(name), tree.executable.contains(name) ? 0755u : 0644u)
                << made.label << ": " << name;
        }
    }
}

TEST_F(ExtractTest, EveryShapeThatReadsTwoWaysIsRefusedBeforeAnythingIsWritten) {
    for (const auto& c : zip_test::ambiguous_archives()) {
        auto refused = extract(c.bytes);
        ASSERT_FALSE(refused) << c.label;
        EXPECT_EQ(refused.error(), "the package can be read in more than one way: " + c.reason)
            << c.label;
        EXPECT_TRUE(fs::is_empty(root)) << c.label;
    }
}

// Every folder made costs a block (4096 bytes) of the cap, whether an entry names it or a
// file's path makes it.
TEST_F(ExtractTest, FoldersCountAgainstTheCap) {
    ZipBuilder named;
    for (int i = 0; i < 10; ++i)
        named.folder("f" + std::to_string(i));
    ZipBuilder implied;
    for (int i = 0; i < 5; ++i)
        implied.file("d" + std::to_string(i) + "/e/x", "x");
    struct Case {
        std::string name;
        fw::Bytes package;
        std::uint64_t cap;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"ten named folders", named.bytes(), 10 * 4096, ""},
        {"ten named folders, one block short", named.bytes(), 10 * 4096 - 1,
         "the package would write more than 40959 bytes"},
        {"five files two folders deep", implied.bytes(), 10 * 4096 + 5, ""},
        {"five files two folders deep, one byte short", implied.bytes(), 10 * 4096 + 4,
         "the package would write more than 40964 bytes"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::create_directory(root);
        auto extracted = extract(c.package, c.cap);
        if (c.error.empty()) {
            EXPECT_TRUE(extracted) << c.name << ": " << extracted.error();
        } else {
            ASSERT_FALSE(extracted) << c.name;
            EXPECT_EQ(extracted.error(), c.error) << c.name;
        }
    }
}

// A path deeper than 64 levels is refused before anything is written, also after other entries.
TEST_F(ExtractTest, PathsDeeperThanTheLimitAreRefusedBeforeAnythingIsWritten) {
    auto nested = [](int folders) {
        std::string name;
        for (int i = 0; i < folders; ++i)
            name += "d/";
        return name + "f";
    };
    struct Case {
        int folders;
        bool accepted;
    };
    for (const auto& c : std::vector<Case>{{63, true}, {64, false}, {1100, false}}) {
        fs::remove_all(root);
        fs::create_directory(root);
        const std::string name = nested(c.folders);
        auto extracted = extract(ZipBuilder().file("first.txt", "x").file(name, "deep").bytes());
        if (c.accepted) {
            EXPECT_TRUE(extracted) << c.folders << ": " << extracted.error();
            continue;
        }
        ASSERT_FALSE(extracted) << c.folders;
        EXPECT_EQ(extracted.error(),
                  "the package holds a path deeper than 64 levels: `" + name + "`");
        EXPECT_TRUE(fs::is_empty(root)) << c.folders;
    }
}

} // namespace
