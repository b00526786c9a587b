// Installation of a package over the application directory: only a folder that the install
// step marked as this program's installation is replaced, by extracting the package beside it
// and exchanging the two folders with one rename, so the installation is whole at every instant.
#include "remove_tree.hpp"

#include <framework/updater/detail/extract.hpp>
#include <framework/updater/updater.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

namespace fw::updater {
namespace {

namespace fs = std::filesystem;

// Two installations in one process run one after the other.
std::mutex install_mutex;

std::string staging_prefix(const fs::path& directory) {
    return "." + directory.filename().string() + ".update-";
}

// Folders a self-update must never replace: a program installed there belongs to the system's
// package manager or shares the folder with other programs, and exchanging the folder would take
// everything else in it along.
bool shared_system_folder(const fs::path& directory) {
    static constexpr std::array<std::string_view, 20> shared = {"/",
                                                                "/usr",
                                                                "/usr/local",
                                                                "/opt",
                                                                "/home",
                                                                "/root",
                                                                "/var",
                                                                "/etc",
                                                                "/bin",
                                                                "/sbin",
                                                                "/lib",
                                                                "/srv",
                                                                "/tmp",
                                                                "/usr/lib",
                                                                "/usr/sbin",
                                                                "/usr/games",
                                                                "/usr/local/sbin",
                                                                "/usr/local/games",
                                                                "/usr/libexec",
                                                                "/usr/share"};
    for (auto folder : shared)
        if (directory == fs::path(folder))
            return true;
    // The user's own prefixes: the home folder and ~/.local, where `--prefix ~/.local` installs.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        for (const fs::path& own : {fs::path(home), fs::path(home) / ".local"}) {
            std::error_code error;
            if (fs::equivalent(directory, own, error))
                return true;
        }
    }
    return false;
}

// Removes what an interrupted installation left beside the directory.
void remove_leftovers(const fs::path& directory) {
    std::error_code error;
    auto prefix = staging_prefix(directory);
    for (fs::directory_iterator it(directory.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with(prefix))
            (void)detail::remove_tree(it->path()); // what stays is tried again next time
    }
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void report(const InstallOptions& options, InstallStep step) {
    if (options.on_step)
        options.on_step(step);
}

} // namespace

std::expected<fs::path, std::string> replaceable_installation(const fs::path& requested,
                                                              std::string_view identifier) {
    if (!usable_identifier(identifier))
        return std::unexpected("the application's identifier `" + std::string(identifier) +
                               "` cannot name an installation");
    std::error_code error;
    // The real folder, so that a link to the installation is not what gets exchanged.
    auto directory = fs::canonical(requested, error);
    if (error || !fs::is_directory(directory, error))
        return std::unexpected("the application folder " + requested.string() + " cannot be found");
    if (shared_system_folder(directory))
        return std::unexpected("the application is installed in the shared folder " +
                               directory.string() +
                               "; update it with the system's package manager");
    if (auto marker = read_marker(directory, identifier); !marker)
        return std::unexpected(
            "the folder " + directory.string() +
            " is not an installation that this program can replace: " + marker.error());
    if (::access(directory.parent_path().c_str(), W_OK) != 0)
        return std::unexpected("the folder " + directory.string() +
                               " cannot be replaced: its parent folder is not writable (" +
                               std::strerror(errno) + ")");
    return directory;
}

std::expected<void, std::string> install_package(std::span<const std::uint8_t> package,
                                                 const fs::path& requested,
                                                 std::string_view identifier,
                                                 const InstallOptions& options) {
    std::lock_guard lock(install_mutex);
    auto replaceable = replaceable_installation(requested, identifier);
    if (!replaceable)
        return std::unexpected(replaceable.error());
    const fs::path directory = std::move(*replaceable);

    remove_leftovers(directory);
    report(options, InstallStep::Cleaned);

    struct stat current {};
    if (::stat(directory.c_str(), &current) != 0)
        return std::unexpected("the application folder cannot be read: " +
                               std::string(std::strerror(errno)));
    static std::atomic<unsigned> counter{0};
    auto staging =
        directory.parent_path() / (staging_prefix(directory) + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter.fetch_add(1)));
    if (::mkdir(staging.c_str(), 0700) != 0)
        return std::unexpected("cannot prepare the new installation beside " + directory.string() +
                               ": " + std::strerror(errno));
    // Whatever the staging folder holds; a tree too deep for the descriptor limit too.
    auto discard = [&] { (void)detail::remove_tree(staging); };

    int root_fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd < 0) {
        discard();
        return std::unexpected("cannot open the new installation: " +
                               std::string(std::strerror(errno)));
    }
    auto extracted = detail::extract_zip(package, root_fd, options.max_installed_bytes);
    if (extracted) {
        ::fchmod(root_fd, current.st_mode & 0777);
        // The new tree reaches the disk before it takes the old one's place.
        ::syncfs(root_fd);
    }
    ::close(root_fd);
    if (!extracted) {
        discard();
        return std::unexpected(extracted.error());
    }
    // The new tree must be this program's installation too, or the next update could not
    // recognise it.
    if (auto marker = read_marker(staging, identifier); !marker) {
        discard();
        return std::unexpected("the package is not an installation of " + std::string(identifier) +
                               ": " + marker.error());
    }
    report(options, InstallStep::Extracted);

    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, directory.c_str(), RENAME_EXCHANGE) != 0) {
        auto reason = std::string(std::strerror(errno));
        discard();
        return std::unexpected("cannot put the new installation in place of " + directory.string() +
                               ": " + reason);
    }
    sync_folder(directory.parent_path());
    report(options, InstallStep::Swapped);

    // The staging name now holds the old tree.
    discard();
    report(options, InstallStep::Removed);
    return {};
}

std::expected<fs::path, std::string> installation_dir() {
    std::error_code error;
    auto program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("the running program cannot be located: " + error.message());
    auto folder = program.parent_path();
    if (folder.filename() == "bin")
        folder = folder.parent_path();
    return folder;
}

} // namespace fw::updater
