// Open at login as an XDG autostart entry: enable, disable, system entries and the Exec line.
#include <framework/core/autostart.hpp>
#include <framework/desktop/xdg_autostart.hpp>

#include <glib.h>
#include <gtest/gtest.h>
#include <temp_dir.hpp>

namespace {

using desktop_test::TempDir;
namespace fs = std::filesystem;

// Holds the three keys that the tests check. A key missing from the file keeps these defaults.
struct Entry {
    bool hidden = false;
    std::string exec;
    std::string name;
};

// Parses the file with GLib's key-file reader. A failed load is recorded as a test failure, but
// the function still returns an entry of defaults; a missing Hidden key reads as false, and
// missing strings stay empty.
Entry read_entry(const fs::path& file) {
    Entry entry;
    GKeyFile* keys = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) << file;
    entry.hidden = g_key_file_get_boolean(keys, "Desktop Entry", "Hidden", nullptr);
    if (gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr)) {
        entry.exec = exec;
        g_free(exec);
    }
    if (gchar* name = g_key_file_get_string(keys, "Desktop Entry", "Name", nullptr)) {
        entry.name = name;
        g_free(name);
    }
    g_key_file_free(keys);
    return entry;
}

class AutostartTest : public ::testing::Test {
  protected:
    // Each component writes under the test's temporary folder. Its system search list holds xdg
    // and then a folder named other that no test creates.
    fw::desktop::XdgAutostart component(fs::path executable = "/opt/orvane/orvane-chat") {
        return fw::desktop::XdgAutostart(
            {.identifier = "com.example.app",
             .name = "Example App",
             .executable = std::move(executable),
             .config_home = home(),
             .config_dirs = std::vector<fs::path>{system_dir(), dir_.path() / "other"}});
    }
    fs::path home() const { return dir_.path() / "config"; }
    fs::path system_dir() const { return dir_.path() / "xdg"; }
    fs::path user_file() const { return home() / "autostart" / "com.example.app.desktop"; }
    fs::path system_file() const { return system_dir() / "autostart" / "com.example.app.desktop"; }
    TempDir dir_;
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    auto autostart = component();
    // Comparing the result with false checks both that it holds a value and that the value is
    // false. The component starts with no entry in either place.
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), true);
    const auto entry = read_entry(user_file());
    EXPECT_FALSE(entry.hidden);
    EXPECT_EQ(entry.name, "Example App");
    EXPECT_EQ(entry.exec, "/opt/orvane/orvane-chat");
    // With no system entry to override, disable deletes the user file instead of writing Hidden.
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(fs::exists(user_file()));
    EXPECT_EQ(autostart.is_enabled(), false);
    // Disabling twice is not an error.
    EXPECT_TRUE(autostart.disable());
}

TEST_F(AutostartTest, ASystemEntryIsOverriddenHidden) {
    // A system entry alone turns the app on. To turn it off, disable must write a user entry with
    // Hidden set.
    desktop_test::touch(system_file(), "[Desktop Entry]\nType=Application\nName=X\nExec=x\n");
    auto autostart = component();
    EXPECT_EQ(autostart.is_enabled(), true);
    ASSERT_TRUE(autostart.disable());
    EXPECT_TRUE(read_entry(user_file()).hidden);
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_FALSE(read_entry(user_file()).hidden);
    EXPECT_EQ(autostart.is_enabled(), true);
}

TEST_F(AutostartTest, AHiddenUserEntryOrAHiddenSystemEntryIsOff) {
    desktop_test::touch(system_file(),
                        "[Desktop Entry]\nType=Application\nName=X\nExec=x\nHidden=true\n");
    // Hidden in the system entry turns the app off, and a user entry with Hidden=false then takes
    // precedence. A fresh component each time shows that the state is read from disk.
    EXPECT_EQ(component().is_enabled(), false);
    desktop_test::touch(user_file(),
                        "[Desktop Entry]\nType=Application\nName=X\nExec=x\nHidden=false\n");
    EXPECT_EQ(component().is_enabled(), true);
}

TEST_F(AutostartTest, ExecQuotesAnyProgramPath) {
    // The path holds a space, a percent sign, double quotes, a dollar sign, a backslash and
    // backticks, each special to desktop-entry field codes or to the quoting rules.
    const fs::path program = "/opt/My Apps/100% \"odd\" $dir\\orvane`x`";
    auto autostart = component(program);
    ASSERT_TRUE(autostart.enable());
    const auto exec = read_entry(user_file()).exec;
    // Unquote as a desktop session does: field codes first, then the quoting rules.
    std::string unescaped;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        // Only a doubled percent collapses to one. Any other field code left in the line would
        // change or break the parse below.
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%')
            ++i;
        unescaped += exec[i];
    }
    gchar** argv = nullptr;
    // g_shell_parse_argv applies the quoting rules without running anything, and the program path
    // must come back as a single argument.
    ASSERT_TRUE(g_shell_parse_argv(unescaped.c_str(), nullptr, &argv, nullptr)) << exec;
    ASSERT_NE(argv[0], nullptr);
    EXPECT_EQ(std::string(argv[0]), program.string());
    // A null second slot means no field code or extra argument follows the path.
    EXPECT_EQ(argv[1], nullptr);
    g_strfreev(argv);
}

TEST_F(AutostartTest, FoldersComeFromTheEnvironmentWhenNotGiven) {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    fw::desktop::XdgAutostart from_home({.identifier = "com.example.app", .name = "Example App"});
    // Without explicit folders, the component builds the path from HOME/.config and reads the
    // environment each time it is asked, as the later changes show.
    EXPECT_EQ(from_home.user_entry(),
              dir_.path() / ".config" / "autostart" / "com.example.app.desktop");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
    EXPECT_EQ(from_home.user_entry(),
              dir_.path() / ".config" / "autostart" / "com.example.app.desktop");
    ::setenv("XDG_CONFIG_HOME", home().c_str(), 1);
    EXPECT_EQ(from_home.user_entry(), user_file());
    ASSERT_TRUE(from_home.enable());
    EXPECT_TRUE(fs::exists(user_file()));
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither variable set there is no folder to use, so is_enabled and enable return no
    // value instead of guessing a path.
    EXPECT_FALSE(from_home.is_enabled().has_value());
    EXPECT_FALSE(from_home.enable().has_value());
}

} // namespace
