// The cache's lock file: opening it and taking its flock(2) lock with a bounded wait, always on
// the file that its name leads to.
#include <orvane_cache/file_lock.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orvane_cache {

namespace {

Error not_a_regular_file(const std::string& name) {
    return Error::io("the lock file " + name + " is not a regular file");
}

bool regular_file_at(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

} // namespace

Result<FileLock> FileLock::open(const std::string& name) {
    if (name.find('\0') != std::string::npos)
        return std::unexpected(Error::io("the lock file name holds a NUL byte"));
    // Read access is enough for flock(2); the lock file never holds any data. Without
    // O_NONBLOCK, opening a FIFO would wait for a writer that never comes.
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (!regular_file_at(name))
            return std::unexpected(not_a_regular_file(name));
        return std::unexpected(
            Error::io("cannot open the lock file " + name + ": " + std::strerror(error)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(not_a_regular_file(name));
    }
    return FileLock(name, fd, info.st_dev, info.st_ino);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        name_ = std::move(other.name_);
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileLock::still_named() const {
    struct stat info {};
    return ::stat(name_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

Result<void> FileLock::reopen() {
    auto fresh = open(name_);
    if (!fresh)
        return std::unexpected(fresh.error());
    *this = std::move(*fresh); // closing the old descriptor lets go of its lock
    return {};
}

void FileLock::release() {
    if (fd_ >= 0)
        ::flock(fd_, LOCK_UN);
}

Result<bool> FileLock::try_take(Mode mode) {
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        // A lock on a file that is no longer at the name locks nobody out: the others lock the
        // file at the name. So the name is looked at before the answer counts, taken or not.
        bool taken = false;
        if (::flock(fd_, operation) == 0)
            taken = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EWOULDBLOCK)
            return std::unexpected(
                Error::io(std::string("cannot lock the cache file: ") + std::strerror(errno)));
        if (still_named())
            return taken;
        if (auto reopened = reopen(); !reopened)
            return std::unexpected(reopened.error());
    }
}

Result<bool> FileLock::take(Mode mode, Clock::time_point give_up) {
    for (;;) {
        auto taken = try_take(mode);
        if (!taken || *taken || Clock::now() >= give_up)
            return taken;
        std::this_thread::sleep_for(PAUSE);
    }
}

} // namespace orvane_cache
