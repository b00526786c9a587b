// Download names: the raw name, its cleaning and the first free numbered name.
#include <orvane_shell/downloads.hpp>

#include <gtest/gtest.h>
#include <temp_dir.hpp>

namespace {

namespace downloads = orvane_shell::downloads;
using desktop_test::TempDir;
using desktop_test::touch;

// Each case is destination, URL, expected raw name. The destination's last component wins when it
// names a file. Otherwise the name is the URL's last path segment without query or fragment, with
// percent escapes kept as written ("a%20b.pdf"). No name comes back when both end in a separator,
// when the destination ends in "." or ".." and the URL has no usable segment, or when the URL is a
// data URL, has no path, does not parse, or has an escaped dot segment.
TEST(DownloadNamesTest, RawNameComesFromTheDestinationElseTheUrl) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/tmp/x/report.pdf", "https://h/other.bin", "report.pdf"},
        {"report.pdf", "", "report.pdf"},
        {"/tmp/x/\xff\xfe.bin", "", "\xEF\xBF\xBD\xEF\xBF\xBD.bin"},
        {"", "https://h/dir/a%20b.pdf?x=1#y", "a%20b.pdf"},
        {"/tmp/x/", "https://h/dir/", ""},
        {"/tmp/x/..", "https://h/f.txt", "f.txt"},
        {"/tmp/x/.", "https://h/g.txt", "g.txt"},
        {"", "data:text/plain,hello", ""},
        {"", "https://h", ""},
        {"", "not a url", ""},
        {"", "https://h/%2e%2e", ""},
    };
    // Both inputs are streamed with a failure, because several cases share an empty destination.
    for (const auto& [destination, url, expected] : cases)
        EXPECT_EQ(downloads::raw_name(destination, url), expected) << destination << " | " << url;
}

// Slashes, backslashes and colons each become '-'. A name that is empty, only white space, "." or
// ".." becomes "download". Anything else is kept as it is, including leading and trailing spaces
// and "...". So "../../.bashrc" stays one name inside the folder, because its slashes are
// replaced.
TEST(DownloadNamesTest, CleaningReplacesSeparatorsAndFallsBackForBlankNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"q1:q2.txt", "q1-q2.txt"},
        {"a/b\\c:d", "a-b-c-d"},
        {"   ", "download"},
        {"\t\n", "download"},
        {"", "download"},
        {" a b ", " a b "},
        {".", "download"},
        {"..", "download"},
        {"...", "..."},
        {"../../.bashrc", "..-..-.bashrc"},
        {"r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
        // White space beyond ASCII is blank too: no-break, ideographic, line separator, NEL.
        {"\u00a0", "download"},
        {"\u3000", "download"},
        {" \u2028\t\u0085\u2003", "download"},
        {"\u1680\u202f\u205f", "download"},
        // ... but a name holding anything else keeps its white space, and so do zero-width
        // characters, which are not white space.
        {"\u00a0a\u3000", "\u00a0a\u3000"},
        {"\u200b", "\u200b"},
        {"\ufeff", "\ufeff"},
        {"\u00a0.", "\u00a0."},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(downloads::clean_name(raw), expected) << raw;
}

// Only a dot after the first character splits the name. So ".profile" has no extension, while
// "..x" splits at its second dot into "." and ".x". A trailing dot leaves "." as the extension.
TEST(DownloadNamesTest, SplitAtTheLastDotUnlessItIsTheFirstCharacter) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"report.pdf", "report", ".pdf"}, {"archive.tar.gz", "archive.tar", ".gz"},
        {".profile", ".profile", ""},     {"README", "README", ""},
        {"notes.", "notes", "."},         {"..x", ".", ".x"},
    };
    for (const auto& [name, stem, extension] : cases)
        EXPECT_EQ(downloads::split_name(name), std::make_pair(stem, extension)) << name;
}

// A taken name gets " (n)" between stem and extension, with n the lowest free number from 2
// upwards. With "report.pdf" and "report (2).pdf" on disk the answer is "(3)". Each later case
// touches only the bare name, so its "(2)" form is the first free one.
TEST(DownloadNamesTest, TakenNamesGetTheFirstFreeNumber) {
    TempDir dir;
    const auto& d = dir.path();
    // Nothing exists yet, so the name is returned unchanged.
    EXPECT_EQ(downloads::free_destination(d, "report.pdf"), d / "report.pdf");
    touch(d / "report.pdf");
    EXPECT_EQ(downloads::free_destination(d, "report.pdf"), d / "report (2).pdf");
    touch(d / "report (2).pdf");
    EXPECT_EQ(downloads::free_destination(d, "report.pdf"), d / "report (3).pdf");

    const std::pair<std::string, std::string> cases[] = {
        {"archive.tar.gz", "archive.tar (2).gz"},
        {".profile", ".profile (2)"},
        {"README", "README (2)"},
        {"notes.", "notes (2)."},
    };
    for (const auto& [name, expected] : cases) {
        touch(d / name);
        EXPECT_EQ(downloads::free_destination(d, name), d / expected) << name;
    }
}

// The test relies on the entry itself being checked. A directory takes its name, while a symlink
// whose target is missing is treated as absent, so its own name comes back as free.
TEST(DownloadNamesTest, AFolderOrADanglingLinkCountsAsTakenOrFree) {
    TempDir dir;
    const auto& d = dir.path();
    std::filesystem::create_directory(d / "data");
    EXPECT_EQ(downloads::free_destination(d, "data"), d / "data (2)");
    std::filesystem::create_symlink(d / "missing-target", d / "link.txt");
    EXPECT_EQ(downloads::free_destination(d, "link.txt"), d / "link.txt");
}

// Numbers run from 2 to 999. With the plain name and "(2)" through "(998)" taken, "(999)" is still
// returned. Once that exists too the result is nullopt, not "(1000)".
TEST(DownloadNamesTest, NoFreeNameWhenEveryNumberIsTaken) {
    TempDir dir;
    const auto& d = dir.path();
    touch(d / "full.txt");
    for (int n = 2; n <= 998; ++n)
        touch(d / ("full (" + std::to_string(n) + ").txt"));
    EXPECT_EQ(downloads::free_destination(d, "full.txt"), d / "full (999).txt");
    touch(d / "full (999).txt");
    EXPECT_EQ(downloads::free_destination(d, "full.txt"), std::nullopt);
}

// folder() appends "Downloads" to $HOME, and with HOME unset it gives the relative path
// "Downloads". The variable is written back at the end for the tests that follow.
TEST(DownloadNamesTest, FolderIsDownloadsUnderHome) {
    const char* saved = std::getenv("HOME");
    const std::string restore = saved == nullptr ? "" : saved;
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(downloads::folder(), std::filesystem::path("/home/someone/Downloads"));
    ::unsetenv("HOME");
    EXPECT_EQ(downloads::folder(), std::filesystem::path("Downloads"));
    ::setenv("HOME", restore.c_str(), 1);
}

} // namespace
