// The lock file beside the cache database: every process of the program holds it shared while
// it has the database open, and only a process holding it exclusive replaces the database.
#pragma once

#include <orvane_cache/error.hpp>

#include <chrono>
#include <string>
#include <utility>

namespace orvane_cache {

// An open lock file and the flock(2) lock this process holds on it (none, shared or
// exclusive). Closing it releases the lock. The file itself is never deleted: a process that
// deleted it could lock a new file while another still holds the old one.
// Thread: whichever thread owns it (the cache worker).
class FileLock {
  public:
    enum class Mode { Shared, Exclusive };
    using Clock = std::chrono::steady_clock;
    // The pause between two attempts: short against the busy timeout, long enough not to spin.
    static constexpr std::chrono::milliseconds PAUSE{5};

    // Opens (creating it when missing) the lock file `name`, holding no lock yet.
    static Result<FileLock> open(const std::string& name);

    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the lock in `mode`, trying again after short pauses until `give_up`; false when
    // another process still held it then. A change between shared and exclusive is not atomic:
    // the lock held before is let go first, also when the new one cannot be had.
    Result<bool> take(Mode mode, Clock::time_point give_up);
    // One attempt, without waiting.
    Result<bool> try_take(Mode mode);

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace orvane_cache
