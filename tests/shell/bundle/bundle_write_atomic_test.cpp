// Replacing files of the web folder through their ".part" companions.
#include <orvane_shell/bundle.hpp>

#include <bundle/bundle_fixtures.hpp>
#include <gtest/gtest.h>

namespace bundle = orvane_shell::bundle;
using bundle_test::read_text;
using bundle_test::TempDir;

namespace {

// Tests write_atomic(folder, name, text). It creates missing folders, writes through a
// ".name.part" companion and leaves only name in place, replacing an older file whole. Failures
// come back as an error with a non-empty message.
TEST(WriteAtomic, CreatesMissingFoldersAndLeavesNoPartFile) {
    TempDir root;
    const auto folder = root.path() / "a" / "b" / "web";
    ASSERT_TRUE(bundle::write_atomic(folder, "current.json", "{}"));
    EXPECT_EQ(read_text(folder / "current.json"), "{}");
    EXPECT_FALSE(std::filesystem::exists(folder / ".current.json.part"));
}

TEST(WriteAtomic, ReplacesAnExistingFileWhole) {
    TempDir root;
    ASSERT_TRUE(bundle::write_atomic(root.path(), "1_0.zip", std::string(10'000, 'a')));
    ASSERT_TRUE(bundle::write_atomic(root.path(), "1_0.zip", "short"));
    EXPECT_EQ(read_text(root.path() / "1_0.zip"), "short");
}

TEST(WriteAtomic, ReportsAFolderThatCannotBeMade) {
    TempDir root;
    bundle_test::write_text(root.path() / "file", "x");
    // A plain file where a folder should be makes folder creation fail.
    auto written = bundle::write_atomic(root.path() / "file" / "web", "current.json", "{}");
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
}

TEST(WriteAtomic, ReportsARenameOntoAFolderAndKeepsTheFolder) {
    TempDir root;
    // A folder standing at the target's path must survive the failed write along with its
    // contents.
    std::filesystem::create_directories(root.path() / "current.json" / "inner");
    auto written = bundle::write_atomic(root.path(), "current.json", "{}");
    ASSERT_FALSE(written);
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "current.json" / "inner"));
}

} // namespace
