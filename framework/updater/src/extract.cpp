// Safe extraction of a zip package: every path is created relative to the staging folder with
// links never followed, and link targets are checked to stay inside the extracted tree.
#include <framework/crypto/zip_reader.hpp>
#include <framework/updater/detail/extract.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::updater::detail {
namespace {

using crypto::ZipEntry;
using crypto::ZipReader;
using crypto::ZipReadError;

// An owned file descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

constexpr std::size_t MAX_LINK_TARGET = 4096;
// What one folder made costs against the write cap: a block of the file system, so that a
// package of empty folders cannot fill the disk under a cap meant for its bytes.
constexpr std::size_t FOLDER_BYTES = 4096;
// No installation nests deeper; a deeper tree is one that tools fail to walk or remove.
constexpr std::size_t MAX_DEPTH = 64;

// What a package may still write; every byte that reaches the disk is counted against it.
class WriteBudget {
  public:
    explicit WriteBudget(std::uint64_t limit) : left_(limit), limit_(limit) {}
    std::expected<void, std::string> spend(std::size_t length) {
        if (length > left_)
            return std::unexpected("the package would write more than " + std::to_string(limit_) +
                                   " bytes");
        left_ -= length;
        return {};
    }

  private:
    std::uint64_t left_;
    std::uint64_t limit_;
};

using Segments = std::vector<std::string>;

std::string describe(std::string_view name) {
    return "`" + std::string(name) + "`";
}

std::string errno_text() {
    return std::strerror(errno);
}

// The segments of an entry name; a trailing "/" marks a folder and is dropped.
std::expected<Segments, std::string> split_name(std::string_view name) {
    if (name.empty())
        return std::unexpected("the package holds an entry without a name");
    if (name.front() == '/')
        return std::unexpected("the package holds an absolute path " + describe(name));
    if (name.back() == '/')
        name.remove_suffix(1);
    Segments segments;
    while (true) {
        auto end = name.find('/');
        auto segment = name.substr(0, end);
        if (segment.empty() || segment == "." || segment == "..")
            return std::unexpected("the package holds a path that leaves its folder or is not "
                                   "plain: " +
                                   describe(name));
        segments.emplace_back(segment);
        if (end == std::string_view::npos)
            break;
        name.remove_prefix(end + 1);
    }
    return segments;
}

// Makes the folder `leaf` unless it exists, counting it against the cap; a failure to make it
// reads `failing` and the entry's name.
std::expected<void, std::string> make_folder(int parent_fd, const std::string& leaf,
                                             WriteBudget& budget, std::string_view failing,
                                             std::string_view name) {
    if (::mkdirat(parent_fd, leaf.c_str(), 0755) == 0)
        return budget.spend(FOLDER_BYTES);
    if (errno == EEXIST)
        return {};
    return std::unexpected(std::string(failing) + describe(name) + ": " + errno_text());
}

// Opens (creating as needed) the folder made of all but the last segment, never following a
// link on the way.
std::expected<Fd, std::string> open_parent(int root_fd, const Segments& segments,
                                           std::string_view name, WriteBudget& budget) {
    Fd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        return std::unexpected("cannot open the staging folder: " + errno_text());
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        if (auto made = make_folder(current.get(), segments[i], budget,
                                    "cannot create a folder for ", name);
            !made)
            return std::unexpected(made.error());
        Fd next(::openat(current.get(), segments[i].c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return std::unexpected("the package's entry " + describe(name) +
                                   " passes through a link or a file");
        current = std::move(next);
    }
    return current;
}

// Reads exactly the declared size of `entry` and hands it on in pieces; a sink's own failure
// comes back as it is.
std::expected<void, std::string>
read_entry(ZipReader& reader, const ZipEntry& entry,
           const std::function<std::expected<void, std::string>(const char*, std::size_t)>& sink) {
    std::expected<void, std::string> sunk;
    auto read = reader.read(entry, [&](std::span<const std::uint8_t> piece) {
        sunk = sink(reinterpret_cast<const char*>(piece.data()), piece.size());
        return sunk.has_value();
    });
    if (read)
        return {};
    const auto& name = entry.name;
    switch (read.error().fault) {
    case ZipReadError::Fault::stopped:
        return sunk;
    case ZipReadError::Fault::encrypted:
        return std::unexpected("the package's entry " + describe(name) + " is encrypted");
    case ZipReadError::Fault::cannot_open:
        return std::unexpected("cannot read " + describe(name) +
                               " in the package: " + read.error().message);
    case ZipReadError::Fault::corrupt:
        return std::unexpected("the package's entry " + describe(name) +
                               " is corrupt: " + read.error().message);
    case ZipReadError::Fault::longer:
        return std::unexpected("the package's entry " + describe(name) + " is longer than it says");
    case ZipReadError::Fault::shorter:
        break;
    }
    return std::unexpected("the package's entry " + describe(name) + " is truncated");
}

std::expected<void, std::string> write_file(ZipReader& reader, const ZipEntry& entry, int parent_fd,
                                            const std::string& leaf, mode_t mode,
                                            WriteBudget& budget) {
    const auto& name = entry.name;
    Fd out(::openat(parent_fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
    if (!out.valid()) {
        if (errno == EEXIST)
            return std::unexpected("the package holds " + describe(name) + " twice");
        return std::unexpected("cannot create " + describe(name) + ": " + errno_text());
    }
    auto copied = read_entry(
        reader, entry,
        [&](const char* data, std::size_t length) -> std::expected<void, std::string> {
            if (auto allowed = budget.spend(length); !allowed)
                return allowed;
            while (length > 0) {
                auto done = ::write(out.get(), data, length);
                if (done < 0) {
                    if (errno == EINTR)
                        continue;
                    return std::unexpected("cannot write " + describe(name) + ": " + errno_text());
                }
                data += done;
                length -= static_cast<std::size_t>(done);
            }
            return {};
        });
    if (!copied)
        return copied;
    // Only whether it is executable comes from the archive: no file is writable by others, and
    // set-user-id, set-group-id and sticky bits are dropped.
    const mode_t installed = (mode & 0111) != 0 ? 0755 : 0644;
    if (::fchmod(out.get(), installed) != 0)
        return std::unexpected("cannot set the mode of " + describe(name) + ": " + errno_text());
    return {};
}

struct Link {
    Segments location; // the link's own path
    std::string target;
    std::string name;
};

// A link target stays inside the tree when, read from the link's folder, it never climbs above
// the root and every folder it passes through is a real folder of the tree (not a link, whose
// own ".." would not be the lexical one).
std::expected<void, std::string> check_link(int root_fd, const Link& link) {
    auto refuse = [&] {
        return std::unexpected("the package holds a link that points outside its folder: " +
                               describe(link.name) + " -> " + describe(link.target));
    };
    if (link.target.empty() || link.target.front() == '/')
        return refuse();
    Segments position(link.location.begin(), link.location.end() - 1);
    std::string_view rest = link.target;
    while (!rest.empty()) {
        auto end = rest.find('/');
        auto segment = rest.substr(0, end);
        bool last = end == std::string_view::npos ||
                    rest.substr(end + 1).find_first_not_of('/') == std::string_view::npos;
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            if (position.empty())
                return refuse();
            position.pop_back();
            continue;
        }
        position.emplace_back(segment);
        if (last)
            break;
        std::string path;
        for (const auto& part : position)
            path += (path.empty() ? "" : "/") + part;
        struct stat info {};
        if (::fstatat(root_fd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode))
            return refuse();
    }
    return {};
}

} // namespace

std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> package, int root_fd,
                                             std::uint64_t max_written_bytes) {
    auto reader = ZipReader::open(package, {.check_consistency = true});
    if (!reader) {
        switch (reader.error().kind) {
        case crypto::ZipOpenError::Kind::source:
            return std::unexpected("the package cannot be read: " + reader.error().message);
        case crypto::ZipOpenError::Kind::ambiguous:
            return std::unexpected("the package can be read in more than one way: " +
                                   reader.error().message);
        case crypto::ZipOpenError::Kind::archive:
            break;
        }
        return std::unexpected("the package is not a valid zip archive: " + reader.error().message);
    }
    WriteBudget budget(max_written_bytes);

    const auto count = reader->count();
    if (count == 0)
        return std::unexpected("the package is empty");

    // Every name is checked before anything is written.
    std::vector<ZipEntry> entries;
    std::vector<Segments> paths;
    for (std::uint64_t index = 0; index < count; ++index) {
        auto entry = reader->entry(index);
        if (!entry)
            return std::unexpected("the package's directory cannot be read");
        auto segments = split_name(entry->name);
        if (!segments)
            return std::unexpected(segments.error());
        if (segments->size() > MAX_DEPTH)
            return std::unexpected("the package holds a path deeper than " +
                                   std::to_string(MAX_DEPTH) + " levels: " + describe(entry->name));
        entries.push_back(std::move(*entry));
        paths.push_back(std::move(*segments));
    }

    std::vector<Link> links;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const ZipEntry& entry = entries[at];
        const Segments& segments = paths[at];
        const std::string& name = entry.name;
        if (entry.encrypted)
            return std::unexpected("the package's entry " + describe(name) + " is encrypted");
        // Packages are made with these two methods only; any other is a decoder we do not need.
        if (entry.method != ZIP_CM_STORE && entry.method != ZIP_CM_DEFLATE)
            return std::unexpected("the package's entry " + describe(name) +
                                   " uses compression method " + std::to_string(entry.method) +
                                   "; only stored and deflate entries are accepted");

        bool folder_name = name.ends_with('/');
        mode_t mode = folder_name ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        if (entry.unix_mode != 0) {
            mode = static_cast<mode_t>(entry.unix_mode);
            // Some zip tools store the permission bits alone: such an entry is a plain file, or
            // a folder when its name says so.
            if ((mode & S_IFMT) == 0)
                mode |= folder_name ? S_IFDIR : S_IFREG;
        }

        auto parent = open_parent(root_fd, segments, name, budget);
        if (!parent)
            return std::unexpected(parent.error());
        const auto& leaf = segments.back();

        if (S_ISDIR(mode) || folder_name) {
            if (auto made = make_folder(parent->get(), leaf, budget, "cannot create ", name); !made)
                return std::unexpected(made.error());
            struct stat info {};
            if (::fstatat(parent->get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(info.st_mode))
                return std::unexpected("the package holds " + describe(name) +
                                       " as a folder and as something else");
        } else if (S_ISREG(mode)) {
            auto written = write_file(*reader, entry, parent->get(), leaf, mode, budget);
            if (!written)
                return written;
        } else if (S_ISLNK(mode)) {
            if (entry.size == 0 || entry.size > MAX_LINK_TARGET)
                return std::unexpected("the package holds a link with an unusable target: " +
                                       describe(name));
            std::string target;
            auto read = read_entry(
                *reader, entry,
                [&](const char* data, std::size_t length) -> std::expected<void, std::string> {
                    if (auto allowed = budget.spend(length); !allowed)
                        return allowed;
                    target.append(data, length);
                    return {};
                });
            if (!read)
                return read;
            if (target.find('\0') != std::string::npos)
                return std::unexpected("the package holds a link with an unusable target: " +
                                       describe(name));
            if (::symlinkat(target.c_str(), parent->get(), leaf.c_str()) != 0) {
                if (errno == EEXIST)
                    return std::unexpected("the package holds " + describe(name) + " twice");
                return std::unexpected("cannot create the link " + describe(name) + ": " +
                                       errno_text());
            }
            links.push_back(Link{segments, std::move(target), name});
        } else {
            return std::unexpected("the package holds a device or other special file: " +
                                   describe(name));
        }
    }

    // Checked once the whole tree exists, so that a link may point at an entry stored later.
    for (const auto& link : links)
        if (auto inside = check_link(root_fd, link); !inside)
            return inside;
    return {};
}

} // namespace fw::updater::detail
