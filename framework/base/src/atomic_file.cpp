// Atomic file replacement through a synced temporary file and one rename.
#include <framework/base/atomic_file.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fw {
namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Closes the descriptor when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// Builds the name beside the target, so "/data/b.json" gives "/data/.b.json.part"; a bare "b.json"
// gives ".b.json.part" in the current folder.
std::filesystem::path hidden_part_file(const std::filesystem::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".part");
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              const std::filesystem::path& temporary,
                                              std::string_view bytes) {
    {
        // O_TRUNC clears any leftover temporary from an earlier failed attempt, so no old bytes
        // trail the new ones.
        Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        if (file.fd < 0)
            return std::unexpected(errno_text("cannot create", temporary));
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        // A write may take fewer bytes than asked, so the loop advances by what was written; an
        // interrupted write is simply retried.
        while (left > 0) {
            ssize_t written = ::write(file.fd, data, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                // The message is built before unlink, because errno_text reads errno and unlink
                // could overwrite it.
                auto error = errno_text("cannot write", temporary);
                ::unlink(temporary.c_str());
                return std::unexpected(error);
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        // Syncing before the rename means that, after a crash, the target names either the old
        // file or complete new contents.
        if (::fsync(file.fd) != 0) {
            auto error = errno_text("cannot sync", temporary);
            ::unlink(temporary.c_str());
            return std::unexpected(error);
        }
    }
    // The inner scope has already closed the temporary's descriptor, so the rename happens with no
    // open handle on it.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        auto error = errno_text("cannot replace", target);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    // Make the rename itself durable.
    auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Failing to open or sync the folder is ignored: the rename has already happened, so the
    // result is still success.
    if (dir.fd >= 0)
        ::fsync(dir.fd);
    return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code keeps this check from throwing; if it fails, it answers false and the open
    // below reports the problem.
    if (std::filesystem::is_directory(path, error))
        return std::unexpected("cannot read " + path.string() + ": a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(errno_text("cannot open", path));
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad())
        return std::unexpected(errno_text("cannot read", path));
    return std::move(contents).str();
}

} // namespace fw
