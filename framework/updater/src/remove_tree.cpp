// Removal of a folder tree one level at a time: the walk keeps the names of the folders it went
// down through, not their descriptors, and climbs back up through "..".
#include "remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace fw::updater::detail {
namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string failure(const std::string& what) {
    return "cannot remove " + what + ": " + std::strerror(errno);
}

// Removes every entry of the open folder `fd` that is not a folder, and answers the name of
// one folder inside it, if any.
std::expected<std::optional<std::string>, std::string> empty_of_files(int fd) {
    const int listing_fd = ::dup(fd);
    if (listing_fd < 0)
        return std::unexpected(failure("a folder"));
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return std::unexpected(failure("a folder"));
    }
    ::rewinddir(listing);
    std::optional<std::string> folder;
    std::expected<std::optional<std::string>, std::string> result;
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            result = std::unexpected(failure(name));
            break;
        }
        if (S_ISDIR(info.st_mode)) {
            folder = name;
            break;
        }
        if (::unlinkat(fd, name.c_str(), 0) != 0) {
            result = std::unexpected(failure(name));
            break;
        }
    }
    ::closedir(listing);
    if (!result)
        return result;
    return folder;
}

} // namespace

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::expected<void, std::string>{}
                               : std::unexpected(failure(path.string()));
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) != 0)
            return std::unexpected(failure(path.string()));
        return {};
    }
    int fd = ::open(path.c_str(), FOLDER_FLAGS);
    if (fd < 0)
        return std::unexpected(failure(path.string()));
    std::vector<std::string> trail; // the folders below `path` that `fd` is in
    while (true) {
        auto inner = empty_of_files(fd);
        if (!inner) {
            ::close(fd);
            return std::unexpected(inner.error());
        }
        if (*inner) {
            const int child = ::openat(fd, (*inner)->c_str(), FOLDER_FLAGS);
            if (child < 0) {
                ::close(fd);
                return std::unexpected(failure(**inner));
            }
            ::close(fd);
            fd = child;
            trail.push_back(std::move(**inner));
            continue;
        }
        // This folder is empty now: climb back and remove it.
        if (trail.empty())
            break;
        const int parent = ::openat(fd, "..", FOLDER_FLAGS);
        ::close(fd);
        if (parent < 0)
            return std::unexpected(failure("a folder"));
        fd = parent;
        if (::unlinkat(fd, trail.back().c_str(), AT_REMOVEDIR) != 0) {
            ::close(fd);
            return std::unexpected(failure(trail.back()));
        }
        trail.pop_back();
    }
    ::close(fd);
    if (::rmdir(path.c_str()) != 0)
        return std::unexpected(failure(path.string()));
    return {};
}

} // namespace fw::updater::detail
