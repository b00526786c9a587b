// The lock file beside the cache database: every process of the program holds it shared while
// it has the database open, and only a process holding it exclusive replaces the database.
#pragma once

#include <orvane_cache/error.hpp>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>

namespace orvane_cache {

// An open lock file and the flock(2) lock this process holds on it (none, shared or
// exclusive). Closing it releases the lock. The file itself is never deleted: a process that
// deleted it could lock a new file while another still holds the old one. Someone else may
// delete it, or move another file over it; a lock is therefore only ever taken on the file
// that the name leads to at that moment.
// Thread: whichever thread owns it (the cache worker).
class FileLock {
  public:
    enum class Mode { Shared, Exclusive };
    using Clock = std::chrono::steady_clock;
    // The pause between two attempts: short against the busy timeout, long enough not to spin.
    static constexpr std::chrono::milliseconds PAUSE{5};

    // Opens (creating it when missing) the lock file `name`, holding no lock yet. A name that
    // leads to anything but a regular file (a folder, a FIFO, a device) fails at once.
    static Result<FileLock> open(const std::string& name);

    FileLock(FileLock&& other) noexcept
        : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)), device_(other.device_),
          inode_(other.inode_) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the lock in `mode`, trying again after short pauses until `give_up`; false when
    // another process still held it then. A change between shared and exclusive is not atomic:
    // the lock held before is let go first, also when the new one cannot be had. When the name
    // no longer leads to the file locked, the file at the name is opened and locked instead.
    Result<bool> take(Mode mode, Clock::time_point give_up);
    // One attempt, without waiting (but on the file at the name, as `take`).
    Result<bool> try_take(Mode mode);
    // Lets go of the lock held, if any.
    void release();
    // Whether the name still leads to the file this lock is on (one stat(2)).
    bool still_named() const;

  private:
    FileLock(std::string name, int fd, dev_t device, ino_t inode)
        : name_(std::move(name)), fd_(fd), device_(device), inode_(inode) {}
    // Puts the file now at the name in place of the one held, letting go of its lock.
    Result<void> reopen();

    std::string name_;
    int fd_ = -1;
    dev_t device_ = 0; // of the open file
    ino_t inode_ = 0;
};

} // namespace orvane_cache
