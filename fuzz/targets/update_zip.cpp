// Fuzz target: extraction of an update package (a zip) into an empty folder. Nothing may appear
// outside that folder, no link left inside it may point out of it, no file is writable by
// anyone but its owner, and the package writes no more than its limit.
#include <framework/updater/detail/extract.hpp>

#include <fcntl.h>
#include <fuzz_check.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Small, so that the fuzzer reaches it with small inputs.
constexpr std::uint64_t MAX_WRITTEN_BYTES = 1024 * 1024;

// A private folder for the whole run; each input is extracted into its "root" and the folder
// must hold nothing else afterwards.
const fs::path& sandbox() {
    static const fs::path folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/update-zip-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        FUZZ_CHECK(made != nullptr);
        return fs::path(made);
    }();
    return folder;
}

// Whether `target`, read from a link at `link` inside `root`, stays inside `root` by its text.
bool stays_inside(const fs::path& root, const fs::path& link, const fs::path& target) {
    if (target.is_absolute())
        return false;
    const fs::path resolved = (link.parent_path() / target).lexically_normal();
    const fs::path relative = resolved.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

void check_tree(const fs::path& root) {
    std::error_code error;
    std::uintmax_t written = 0;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const auto status = it->symlink_status();
        FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status) ||
                   fs::is_symlink(status));
        if (fs::is_regular_file(status)) {
            // At most 0755 (a file left by a refused package may be stricter still).
            const auto beyond =
                status.permissions() &
                ~(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
            FUZZ_CHECK(beyond == fs::perms::none);
            written += it->file_size();
        }
        if (!fs::is_symlink(status))
            continue;
        FUZZ_CHECK(stays_inside(root, it->path(), fs::read_symlink(it->path())));
        // Followed through every link on its way, the link still ends inside the tree.
        std::error_code unresolved;
        const fs::path real = fs::weakly_canonical(it->path(), unresolved);
        if (!unresolved) {
            const auto relative = real.lexically_relative(fs::canonical(root));
            FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
        }
    }
    FUZZ_CHECK(!error);
    FUZZ_CHECK(written <= MAX_WRITTEN_BYTES);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = sandbox() / "root";
    fs::create_directory(root);
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(root_fd >= 0);

    auto extracted = fw::updater::detail::extract_zip({data, size}, root_fd, MAX_WRITTEN_BYTES);
    ::close(root_fd);
    if (!extracted)
        FUZZ_CHECK(!extracted.error().empty());
    else
        FUZZ_CHECK(!fs::is_empty(root)); // an empty package is refused

    for (const auto& entry : fs::directory_iterator(sandbox()))
        FUZZ_CHECK(entry.path() == root);
    check_tree(root);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    FUZZ_CHECK(!fs::exists(root));
    return 0;
}
