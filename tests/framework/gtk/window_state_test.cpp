// The window-state file: round trip, partial or damaged files, atomic replacement.
#include <framework/gtk/gtk_window_state.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// Each test gets a fresh temporary directory; the state file sits in a "data" subfolder that does
// not exist yet, so saving must create it.
class WindowStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "window-state-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the created
        // directory's name; a null result aborts the test.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = dir_ / "data" / ".window-state.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Writes hand-made file contents, creating the parent folder first because the stream does
    // not.
    void write(const std::string& text) {
        std::filesystem::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }
    std::filesystem::path dir_;
    std::filesystem::path file_;
};

TEST_F(WindowStateTest, SavesAndRestoresEveryKindOfState) {
    fw::gtk::WindowStateStore store(file_);
    ASSERT_TRUE(store.load().has_value()); // no file yet: empty
    EXPECT_FALSE(store.get("main"));
    // Visible and decorated are set false, the opposite of their defaults when absent, so the
    // round trip proves they were stored.
    fw::gtk::WindowGeometry geometry{10, -20, 1000, 700, true, true, false, false, true};
    store.put("main", geometry);
    ASSERT_TRUE(store.save().has_value()); // creates the missing folder
    // A successful save leaves no ".part" file beside the target.
    EXPECT_FALSE(std::filesystem::exists(file_.string() + ".part"));

    // A second store reads back from disk, so the values below come from the file, not from
    // memory.
    fw::gtk::WindowStateStore again(file_);
    ASSERT_TRUE(again.load().has_value());
    auto restored = again.get("main");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->x, 10);
    EXPECT_EQ(restored->y, -20);
    EXPECT_EQ(restored->width, 1000);
    EXPECT_EQ(restored->height, 700);
    EXPECT_TRUE(restored->has_position);
    EXPECT_TRUE(restored->maximized);
    EXPECT_FALSE(restored->visible);
    EXPECT_FALSE(restored->decorated);
    EXPECT_TRUE(restored->fullscreen);
}

TEST_F(WindowStateTest, SkipsEntriesWithoutAUsableSize) {
    // Only "main" is usable: negative, string-typed and oversized widths and a non-object entry
    // must all be skipped.
    write(R"({"main":{"width":800,"height":600},"bad":{"width":-1,"height":600},
              "text":{"width":"800","height":600},"odd":[1,2],"huge":{"width":99999999,"height":5}})");
    fw::gtk::WindowStateStore store(file_);
    ASSERT_TRUE(store.load().has_value());
    auto main = store.get("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->has_position); // no x and y: the window manager places it
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->decorated);
    // Streaming the label names the failing entry.
    for (const char* label : {"bad", "text", "odd", "huge"})
        EXPECT_FALSE(store.get(label)) << label;
}

TEST_F(WindowStateTest, ADamagedFileIsReportedAndReplacedAtTheNextSave) {
    // Truncated JSON.
    write("{\"main\": {\"width\": 800,");
    fw::gtk::WindowStateStore store(file_);
    auto loaded = store.load();
    ASSERT_FALSE(loaded.has_value());
    // The error text must name the file's path.
    EXPECT_NE(loaded.error().find(file_.string()), std::string::npos);
    EXPECT_FALSE(store.get("main"));
    store.put("main", fw::gtk::WindowGeometry{0, 0, 640, 480, true});
    // Saving succeeds over the damaged file and replaces it.
    ASSERT_TRUE(store.save().has_value());
    fw::gtk::WindowStateStore again(file_);
    ASSERT_TRUE(again.load().has_value());
    ASSERT_TRUE(again.get("main"));
    EXPECT_EQ(again.get("main")->width, 640);
}

} // namespace
