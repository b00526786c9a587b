// Locked<T>: a mutex-guarded value that is poisoned when an exception leaves a scope holding its
// guard; later lock() calls then answer the poisoned error instead of the value.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace fw {

struct Poisoned {
    static constexpr const char* MESSAGE = "poisoned lock: another task failed inside";
    std::string text() const { return MESSAGE; }
};

// Thread: any; the guarded value is reached only through a guard.
template <class T> class Locked {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_at_entry_(other.exceptions_at_entry_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_)
                owner_->poisoned_.store(true, std::memory_order_release);
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

      private:
        friend class Locked;
        Guard(Locked* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)),
              exceptions_at_entry_(std::uncaught_exceptions()) {}
        Locked* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    std::expected<Guard, Poisoned> lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire))
            return std::unexpected(Poisoned{});
        return Guard(this, std::move(lock));
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    // Marks the lock as poisoned, as a holder that failed would; for tests of the readers.
    void poison() { poisoned_.store(true, std::memory_order_release); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

} // namespace fw
