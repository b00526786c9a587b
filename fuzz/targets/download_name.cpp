// Fuzz target: the file name a download is saved under. Input: the destination the web view
// proposes (a C string from the web view, so without NUL), then NUL and the download's URL. The
// name, and each numbered name tried when it is taken, is one plain file name in the Downloads
// folder: never empty, "." or "..", with no separator and no NUL; the chosen path lies directly
// in the folder.
#include <orvane_shell/downloads.hpp>

#include <framework/base/url.hpp>

#include <fuzz_check.hpp>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace downloads = orvane_shell::downloads;

void check_plain(const std::string& name) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name != "." && name != "..");
    FUZZ_CHECK(name.find('/') == std::string::npos);
    FUZZ_CHECK(name.find('\0') == std::string::npos);
    const fs::path path(name);
    FUZZ_CHECK(path.filename() == path && !path.has_parent_path());
}

// A folder of this run's own below TMPDIR, made once and removed at exit.
const fs::path& folder() {
    static const fs::path* made = [] {
        std::string pattern = (fs::temp_directory_path() / "download-name-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*made, ignored);
        });
        return new fs::path(pattern);
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split(fuzz::text_of(data, size), '\0', 2);
    const fs::path destination{std::string(parts[0])};
    const std::string_view url = parts.size() > 1 ? parts[1] : std::string_view();

    const std::string name = downloads::clean_name(downloads::raw_name(destination, url));
    check_plain(name);
    FUZZ_CHECK(fw::utf8_lossy(name) == name);
    const auto [stem, extension] = downloads::split_name(name);
    FUZZ_CHECK(stem + extension == name);
    check_plain(stem + " (2)" + extension);

    // With the name taken, the first numbered name is chosen, in the folder itself.
    const fs::path taken = folder() / name;
    const bool created = std::ofstream(taken).good();
    const auto chosen = downloads::free_destination(folder(), name);
    FUZZ_CHECK(chosen.has_value());
    FUZZ_CHECK(chosen->parent_path() == folder());
    check_plain(chosen->filename().string());
    if (created)
        FUZZ_CHECK(*chosen == folder() / (stem + " (2)" + extension));
    std::error_code ignored;
    fs::remove(taken, ignored);
    return 0;
}
