// The cache's lock file: opening it and taking its flock(2) lock with a bounded wait.
#include <orvane_cache/file_lock.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orvane_cache {

Result<FileLock> FileLock::open(const std::string& name) {
    if (name.find('\0') != std::string::npos)
        return std::unexpected(Error::io("the lock file name holds a NUL byte"));
    // Read access is enough for flock(2); the lock file never holds any data.
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(
            Error::io("cannot open the lock file " + name + ": " + std::strerror(errno)));
    return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<bool> FileLock::try_take(Mode mode) {
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        if (::flock(fd_, operation) == 0)
            return true;
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            return std::unexpected(
                Error::io(std::string("cannot lock the cache file: ") + std::strerror(errno)));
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
