// Installing packages over an application folder: the whole tree arrives in one rename, hostile
// or broken packages change nothing, only this program's marked installation is replaced, and a
// kill at any step leaves a whole installation.
#include <framework/updater/updater.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <updater/updater_fixtures.hpp>

#include <csignal>
#include <functional>

namespace {

using namespace updater_test;
using fw::updater::install_package;
using fw::updater::InstallStep;

// Fixture: each test gets a temporary folder with the application laid out at 0.2.1 and a
// reference folder laid out at 0.2.2. Snapshots of both are what installs are compared against,
// before and after.
class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lay_out(app, "0.2.1");
        lay_out(expected_new, "0.2.2");
        old_tree = snapshot(app);
        new_tree = snapshot(expected_new);
        // The two layouts must differ, or a test expecting new_tree could pass by leaving the old
        // installation in place.
        ASSERT_NE(old_tree, new_tree);
    }
    // Names beside the application folder other than the folder itself.
    std::vector<std::string> leftovers() const {
        // Besides the application folder, this also skips the reference folder and the outside
        // folder. Whatever remains is something an install left next to the application, such as a
        // dot-prefixed update folder.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path() != app && entry.path() != expected_new && entry.path() != outside)
                names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir;
    // Later tests plant leftovers named after this folder, so its file name and theirs must agree.
    fs::path app = dir.path() / "orvane-chat";
    // Laid out only so its snapshot shows what a correct 0.2.2 install looks like; installs never
    // target it.
    fs::path expected_new = dir.path() / "expected";
    // Created only by the hostile-package test, as the place escaping links and writes would
    // reach.
    fs::path outside = dir.path() / "outside";
    std::map<std::string, std::string> old_tree;
    std::map<std::string, std::string> new_tree;
};

// A full install must match the reference tree exactly and leave no staging folder behind.
TEST_F(InstallTest, InstallsTheWholeTreeWithModesAndLinks) {
    auto package = install_tree("0.2.2").bytes();
    auto installed = install_package(package, app, IDENTIFIER);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(app), new_tree);
    EXPECT_TRUE(leftovers().empty());
    // Reading through lib/current gives the new version's text, so that path resolves inside the
    // new tree.
    EXPECT_EQ(read_text(app / "lib/current"), "0.2.2");
}

TEST_F(InstallTest, InstallsThroughALinkToTheFolder) {
    fs::create_symlink(app, dir.path() / "link");
    auto installed =
        install_package(install_tree("0.2.2").bytes(), dir.path() / "link", IDENTIFIER);
    ASSERT_TRUE(installed) << installed.error();
    // The swap replaces the folder the link points to, not the link itself.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
    EXPECT_EQ(snapshot(app), new_tree);
    fs::remove(dir.path() / "link");
}

TEST_F(InstallTest, SpecialBitsAreDropped) {
    // 06755 asks for setuid and setgid on top of 0755.
    auto package = install_tree("0.2.2").file("bin/tool", "x", 06755).bytes();
    ASSERT_TRUE(install_package(package, app, IDENTIFIER));
    struct stat info {};
    ASSERT_EQ(::stat((app / "bin/tool").c_str(), &info), 0);
    // The mask keeps the special bits, so a setuid or setgid bit that survived would show up here.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// Some zip tools store the permission bits without the file-type bits.
TEST_F(InstallTest, BarePermissionModesAreFilesOrFolders) {
    // The package carries this program's marker at its relative path, so the extracted tree is
    // accepted as an installation.
    const auto marker = fw::updater::marker_path(IDENTIFIER);
    // These raw modes lack file-type bits: a trailing slash makes the entry a folder, and mode 0
    // still yields a plain file.
    auto package = ZipBuilder()
                       .raw("bin/tool", "#!/bin/sh\n", 0755)
                       .raw("share/notes.txt", "notes", 0640)
                       .raw("share/empty/", "", 0750)
                       .raw("lib/data", "data", 0)
                       .raw(marker.parent_path().string() + "/", "", 0755)
                       .raw(marker.string(), marker_text(IDENTIFIER, "0.2.2"), 0644)
                       .bytes();
    auto installed = install_package(package, app, IDENTIFIER);
    ASSERT_TRUE(installed) << installed.error();
    struct Expected {
        std::string path;
        mode_t type;
        mode_t permissions;
    };
    const std::vector<Expected> expected = {
        {"bin/tool", S_IFREG, 0755},
        {"share/notes.txt", S_IFREG, 0644}, // not executable: 0644 whatever the archive says
        {"share/empty", S_IFDIR, 0755},
        {"lib/data", S_IFREG, 0644},
    };
    for (const auto& e : expected) {
        struct stat info {};
        // lstat reports the entry itself, so a link standing in for a file or folder would fail
        // the type check.
        ASSERT_EQ(::lstat((app / e.path).c_str(), &info), 0) << e.path;
        EXPECT_EQ(info.st_mode & S_IFMT, e.type) << e.path;
        EXPECT_EQ(info.st_mode & 07777, e.permissions) << e.path;
    }
    EXPECT_EQ(read_text(app / "bin/tool"), "#!/bin/sh\n");
}

TEST_F(InstallTest, HostilePackagesChangeNothing) {
    fs::create_directories(outside);
    struct Case {
        std::string name;
        ZipBuilder zip;
        std::string error;
    };
    // Each case builds a fresh tree, so entries added for one case never reach another.
    auto tree = [] { return install_tree("0.2.2"); };
    // Each placeholder passed to patch has the same length as the name it becomes. For example,
    // `XXXescape` and `../escape` are both 9 characters. Cases whose expected error ends in `not
    // plain: ` rely on the prefix match below and check only the start of the message.
    const std::vector<Case> cases = {
        {"parent traversal", tree().file("XXXescape", "x").patch("XXXescape", "../escape"),
         "the package holds a path that leaves its folder or is not plain: `../escape`"},
        {"inner traversal",
         tree().file("bin/XXXXXXescape", "x").patch("bin/XXXXXXescape", "bin/../../escape"),
         "the package holds a path that leaves its folder or is not plain: "},
        {"dot segment", tree().file("XXbin/x", "x").patch("XXbin/x", "./bin/x"),
         "the package holds a path that leaves its folder or is not plain: `./bin/x`"},
        {"empty segment", tree().file("binXXx", "x").patch("binXXx", "bin//x"),
         "the package holds a path that leaves its folder or is not plain: "},
        {"absolute path", tree().file("XtmpXescape", "x").patch("XtmpXescape", "/tmp/escape"),
         "the package holds an absolute path `/tmp/escape`"},
        {"absolute link", tree().link("etc", "/etc"),
         "the package holds a link that points outside its folder: `etc` -> `/etc`"},
        {"climbing link", tree().link("bin/up", "../../outside"),
         "the package holds a link that points outside its folder: `bin/up` -> `../../outside`"},
        {"climbing through an inner link", tree().link("here", ".").link("up", "here/.."),
         "the package holds a link that points outside its folder: `up` -> `here/..`"},
        {"write through a link", tree().link("out", "../outside").file("out/planted", "x"),
         "the package's entry `out/planted` passes through a link or a file"},
        {"write through an inner link", tree().file("share/orvane-chat/current/x", "x"),
         "the package's entry `share/orvane-chat/current/x` passes through a link or a file"},
        {"duplicate file",
         tree().file("bin/orvane-chaX", "again", 0755).patch("bin/orvane-chaX", "bin/orvane-chat"),
         "the package can be read in more than one way: it holds `bin/orvane-chat` twice"},
        {"link over a file",
         tree().link("bin/orvane-chaX", "x").patch("bin/orvane-chaX", "bin/orvane-chat"),
         "the package can be read in more than one way: it holds `bin/orvane-chat` twice"},
        {"character device", tree().raw("dev", "", S_IFCHR | 0644),
         "the package holds a device or other special file: `dev`"},
        {"block device", tree().raw("disk", "", S_IFBLK | 0644),
         "the package holds a device or other special file: `disk`"},
        {"fifo", tree().raw("pipe", "", S_IFIFO | 0644),
         "the package holds a device or other special file: `pipe`"},
        {"socket", tree().raw("sock", "", S_IFSOCK | 0644),
         "the package holds a device or other special file: `sock`"},
        {"empty link", tree().link("nothing", ""),
         "the package holds a link with an unusable target: `nothing`"},
        {"empty package", ZipBuilder(), "the package is empty"},
    };
    // Every refusal must leave the installation, the outside folder and the parent folder exactly
    // as they were.
    for (const auto& c : cases) {
        auto result = install_package(c.zip.bytes(), app, IDENTIFIER);
        ASSERT_FALSE(result) << c.name;
        // A prefix match, so cases can leave out the quoted path at the end of the message.
        EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
        EXPECT_EQ(snapshot(app), old_tree) << c.name;
        EXPECT_TRUE(fs::is_empty(outside)) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

TEST_F(InstallTest, BrokenArchivesChangeNothing) {
    // Incompressible content, so that the middle of the archive lies inside entry data.
    std::string noise(100000, '\0');
    // A fixed seed makes the noise the same on every run. The multiply-add wraps modulo 2^32 on
    // the unsigned state.
    std::uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245 + 12345;
        // The top byte of the state is used because the high bits of this generator vary more than
        // the low ones.
        c = static_cast<char>(state >> 24);
    }
    auto good = install_tree("0.2.2").file("share/big", noise).bytes();
    // Keeping only the first half cuts off the end of the archive, where a zip keeps its central
    // directory.
    auto truncated = fw::Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    auto corrupt = good;
    // Inside the compressed data of the big entry, which is stored after the others.
    corrupt[good.size() / 2] ^= 0x55;
    // 1000 bytes of value 7 hold no zip signature. The last case is an empty byte string.
    const std::vector<std::pair<std::string, fw::Bytes>> cases = {{"truncated", truncated},
                                                                  {"corrupt", corrupt},
                                                                  {"not a zip", fw::Bytes(1000, 7)},
                                                                  {"nothing", {}}};
    // Only failure is checked here, not the message. What matters is that nothing changed and
    // nothing was left beside the folder.
    for (const auto& [name, bytes] : cases) {
        auto result = install_package(bytes, app, IDENTIFIER);
        EXPECT_FALSE(result) << name;
        EXPECT_EQ(snapshot(app), old_tree) << name;
        EXPECT_TRUE(leftovers().empty()) << name;
    }
}

TEST_F(InstallTest, MissingFolderAndSharedFoldersAreRefused) {
    auto package = install_tree("0.2.2").bytes();
    EXPECT_FALSE(install_package(package, dir.path() / "missing", IDENTIFIER));
    // /usr is refused by its path, before any marker is read, and the message points to the system
    // package manager.
    auto shared = install_package(package, "/usr", IDENTIFIER);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), "the application is installed in the shared folder /usr; update it "
                              "with the system's package manager");

    // The user's own prefix holds other programs too: it is never exchanged.
    const auto home = dir.path() / "home";
    fs::create_directories(home / ".local/bin");
    write_text(home / ".local/bin/other-program", "#!/bin/sh\n");
    // A null result is kept apart from an empty value, so HOME can be unset again afterwards
    // rather than set to an empty string.
    const char* saved = std::getenv("HOME");
    const std::string saved_home = saved ? saved : "";
    ::setenv("HOME", home.c_str(), 1);
    // With HOME pointing at the temporary home, both the home folder and its .local prefix must
    // count as shared.
    for (const auto& folder : {home / ".local", home}) {
        auto refused = install_package(package, folder, IDENTIFIER);
        ASSERT_FALSE(refused) << folder;
        EXPECT_NE(refused.error().find("shared folder"), std::string::npos) << refused.error();
    }
    if (saved)
        ::setenv("HOME", saved_home.c_str(), 1);
    else
        ::unsetenv("HOME");
    // The other program in the prefix survives, so the refusals removed nothing.
    EXPECT_TRUE(fs::exists(home / ".local/bin/other-program"));
    // Further system folders are refused as well. Only failure is checked, not the wording.
    for (const char* folder : {"/usr/sbin", "/usr/games", "/usr/local/sbin"})
        EXPECT_FALSE(install_package(package, folder, IDENTIFIER)) << folder;
}

// Only a folder laid out by the install step for this program is exchanged: a build tree, a
// folder without the marker, another program's installation or an unusable marker is refused,
// and nothing on disk changes (not even what an interrupted installation left beside it).
TEST_F(InstallTest, FoldersThatAreNotThisProgramsInstallationAreRefused) {
    const auto marker = fw::updater::marker_path(IDENTIFIER);
    // Several differently built folders all fail with this same message.
    const std::string no_marker = "it has no installation marker for com.orvane.chat";
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    // Each make function turns an empty folder into one kind of non-installation. The expected
    // text is the part after the common prefix.
    const std::vector<Case> cases = {
        {"build tree",
         [](const fs::path& root) {
             // A file with the program's name plus build files, but no marker.
             write_text(root / "orvane-chat", "#!/bin/sh\n");
             write_text(root / "CMakeCache.txt", "CMAKE_PROJECT_NAME:STATIC=orvane_chat\n");
             write_text(root / "build.ninja", "");
         },
         no_marker},
        {"no marker",
         [](const fs::path& root) {
             lay_out(root, "0.2.1");
             // Removing the folder that holds the marker leaves an otherwise complete layout
             // without one.
             fs::remove_all(root / "share/com.orvane.chat");
         },
         no_marker},
        {"another program's marker in its own place",
         [](const fs::path& root) {
             lay_out(root, "0.2.1");
             fs::remove_all(root / "share/com.orvane.chat");
             // A marker at another identifier's path does not count: only this identifier's path
             // is looked at.
             write_text(root / fw::updater::marker_path("com.example.other"),
                        marker_text("com.example.other", "3.0.0"));
         },
         no_marker},
        {"another program's marker in this one's place",
         [&](const fs::path& root) {
             lay_out(root, "0.2.1");
             // A marker at the right path that names another program gives its own message rather
             // than the no-marker one.
             write_text(root / marker, marker_text("com.example.other", "3.0.0"));
         },
         "it is an installation of com.example.other, not of com.orvane.chat"},
        {"a folder where the marker belongs",
         [&](const fs::path& root) {
             lay_out(root, "0.2.1");
             fs::remove(root / marker);
             // A folder at the marker's path is treated as having no marker.
             fs::create_directories(root / marker);
         },
         no_marker},
        {"marker borrowed through a link",
         [&](const fs::path& root) {
             lay_out(root, "0.2.1");
             fs::rename(root / "share", root.parent_path() / "elsewhere");
             // The marker can still be read through the link, but a marker reached through a link
             // is refused.
             fs::create_symlink(root.parent_path() / "elsewhere", root / "share");
         },
         "its installation marker for com.orvane.chat lies behind a link"},
        {"marker without a version",
         [&](const fs::path& root) {
             lay_out(root, "0.2.1");
             write_text(root / marker, "identifier=com.orvane.chat\n");
         },
         "its installation marker is not usable: it names no version"},
        {"marker with a broken version",
         [&](const fs::path& root) {
             lay_out(root, "0.2.1");
             write_text(root / marker, "identifier=com.orvane.chat\nversion=two\n");
         },
         "its installation marker is not usable: the version `two` is not a semantic version"},
        {"empty marker",
         [&](const fs::path& root) {
             lay_out(root, "0.2.1");
             // With both keys missing, the identifier is reported, so it is checked before the
             // version.
             write_text(root / marker, "");
         },
         "its installation marker is not usable: it names no identifier"},
    };
    auto package = install_tree("0.2.2").bytes();
    for (const auto& c : cases) {
        // A separate temporary folder per case keeps one case's layout and leftover out of the
        // next.
        TempDir place;
        const auto folder = place.path() / "orvane-chat";
        fs::create_directories(folder);
        c.make(folder);
        const auto leftover = place.path() / ".orvane-chat.update-1-0";
        // A half-written leftover beside the folder. The parent's snapshot includes it, so any
        // cleanup done before the refusal would show up as a change.
        write_text(leftover / "bin/orvane-chat", "half");
        const auto before = snapshot(place.path());

        auto refused = install_package(package, folder, IDENTIFIER);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error(),
                  "the folder " + folder.string() +
                      " is not an installation that this program can replace: " + c.error)
            << c.name;
        // The standalone check must give exactly the message install_package refuses with.
        auto checked = fw::updater::replaceable_installation(folder, IDENTIFIER);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), refused.error()) << c.name;
        EXPECT_EQ(snapshot(place.path()), before) << c.name;
    }
}

// The new tree must carry this program's marker as well: a package without it, or with another
// program's, is refused after extraction and the installation stays as it was.
TEST_F(InstallTest, PackagesThatAreNotThisProgramsInstallationAreRefused) {
    const auto marker = fw::updater::marker_path(IDENTIFIER).string();
    // Has the binary and a version file but no marker.
    auto without_marker = ZipBuilder()
                              .folder("bin")
                              .file("bin/orvane-chat", "#!/bin/sh\necho 0.2.2\n", 0755)
                              .file("share/orvane-chat/version.txt", "0.2.2");
    auto other = ZipBuilder()
                     .file("bin/orvane-chat", "#!/bin/sh\necho 0.2.2\n", 0755)
                     .file(marker, marker_text("com.example.other", "0.2.2"));
    const std::pair<fw::Bytes, std::string> cases[] = {
        {without_marker.bytes(), "the package is not an installation of com.orvane.chat: it has "
                                 "no installation marker for com.orvane.chat"},
        {other.bytes(), "the package is not an installation of com.orvane.chat: it is an "
                        "installation of com.example.other, not of com.orvane.chat"},
    };
    for (const auto& [package, error] : cases) {
        auto refused = install_package(package, app, IDENTIFIER);
        ASSERT_FALSE(refused) << error;
        EXPECT_EQ(refused.error(), error);
        // These are refused only after extraction, yet the installation is unchanged and no
        // extracted folder is left beside it.
        EXPECT_EQ(snapshot(app), old_tree);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST(InstallationMarker, ReadsIdentifierAndVersionAndNamesWhatIsWrong) {
    // The second text shows what the parser tolerates: comment and blank lines, CRLF endings,
    // spaces around keys and values, any key order, and unknown keys. Prerelease and build parts
    // stay in the version text.
    const std::pair<std::string, std::string> good[] = {
        {"identifier=com.orvane.chat\nversion=0.2.1\n", "com.orvane.chat 0.2.1"},
        {"# comment\r\n\r\n version = 1.0.0-beta.2+b7 \r\nidentifier= a.b \nlater=kept\n",
         "a.b 1.0.0-beta.2+b7"},
    };
    for (const auto& [text, expected] : good) {
        auto marker = fw::updater::parse_marker(text);
        ASSERT_TRUE(marker) << text << ": " << marker.error();
        EXPECT_EQ(marker->identifier + " " + marker->version.text(), expected);
    }
    // Duplicate keys, an empty identifier, a line without `=`, a two-part version, and 5000 bytes,
    // which is over the size a marker may have.
    const std::pair<std::string, std::string> bad[] = {
        {"identifier=a\nidentifier=b\nversion=1.0.0\n", "it names the identifier twice"},
        {"identifier=a\nversion=1.0.0\nversion=1.0.1\n", "it names the version twice"},
        {"identifier=\nversion=1.0.0\n", "it names no identifier"},
        {"identifier a\n", "the line `identifier a` is not KEY=VALUE"},
        {"identifier=a\nversion=1.0\n", "the version `1.0` is not a semantic version"},
        {std::string(5000, '#'), "it is larger than a marker"},
    };
    for (const auto& [text, error] : bad) {
        auto marker = fw::updater::parse_marker(text);
        ASSERT_FALSE(marker) << text;
        EXPECT_EQ(marker.error(), error);
    }
    // Identifiers that could not serve as a single plain path component are rejected.
    for (const char* name : {"", ".", "..", "a/b"})
        EXPECT_FALSE(fw::updater::usable_identifier(name)) << name;
    EXPECT_TRUE(fw::updater::usable_identifier("com.orvane.chat"));
}

TEST_F(InstallTest, LeftoversOfAnInterruptedInstallAreRemoved) {
    // A staging folder as a killed install might leave it, with content inside, beside the
    // application.
    fs::create_directories(dir.path() / ".orvane-chat.update-1-0/bin");
    ASSERT_TRUE(install_package(install_tree("0.2.2").bytes(), app, IDENTIFIER));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(snapshot(app), new_tree);
}

// Makes `depth` nested folders below `top`, holding two descriptors at a time.
void make_deep_tree(const fs::path& top, int depth) {
    fs::create_directories(top);
    // Each level is made relative to a descriptor, so no long path string is ever built.
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
        // The next level is opened before the current one is closed, so at most two descriptors
        // are open at once. A failed ASSERT returns from this void helper early.
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    // The file at the bottom makes the deepest folder non-empty.
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(file);
    ::close(fd);
}

// A leftover deeper than the descriptor limit (1,024 here) goes with the next install.
TEST_F(InstallTest, LeftoversGoHoweverDeepTheyAre) {
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    rlimit limit = old_limit;
    // The soft limit drops to 1024, or to the hard limit if that is lower, so a removal holding
    // one descriptor per level would run out on a 1100-level tree.
    limit.rlim_cur = std::min<rlim_t>(1024, old_limit.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    make_deep_tree(dir.path() / ".orvane-chat.update-1-0", 1100);
    auto installed = install_package(install_tree("0.2.2").bytes(), app, IDENTIFIER);
    ::setrlimit(RLIMIT_NOFILE, &old_limit);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(snapshot(app), new_tree);
}

// The child installs and is killed right after `step`; the folder must be whole after it.
TEST_F(InstallTest, AKillAtEveryStepLeavesAWholeInstallation) {
    auto package = install_tree("0.2.2").bytes();
    for (auto step : {InstallStep::Cleaned, InstallStep::Extracted, InstallStep::Swapped,
                      InstallStep::Removed}) {
        // The previous round ended with the new tree installed, so each round starts again from
        // 0.2.1.
        fs::remove_all(app);
        lay_out(app, "0.2.1");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fw::updater::InstallOptions options;
            // SIGKILL cannot be caught, so the child stops at that step with no cleanup or
            // destructors run.
            options.on_step = [step](InstallStep reached) {
                if (reached == step)
                    ::kill(::getpid(), SIGKILL);
            };
            (void)install_package(package, app, IDENTIFIER, options);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        auto now = snapshot(app);
        // From Swapped on, the rename has already happened, so the folder holds the new tree.
        // Before it, the old tree must still be whole.
        bool swapped = step == InstallStep::Swapped || step == InstallStep::Removed;
        EXPECT_EQ(now, swapped ? new_tree : old_tree) << static_cast<int>(step);
        // The next installation cleans up whatever the killed one left.
        ASSERT_TRUE(install_package(package, app, IDENTIFIER));
        EXPECT_EQ(snapshot(app), new_tree);
        EXPECT_TRUE(leftovers().empty());
    }
}

} // namespace
