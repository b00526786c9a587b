// The cache worker: one thread named "orvane-cache" that owns the store, and the handle through
// which commands hand it jobs and get their single reply.
#pragma once

#include <orvane_cache/error.hpp>
#include <orvane_cache/limits.hpp>
#include <orvane_cache/store.hpp>

#include <framework/base/runtime.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane_cache {

// What a job runs against: the open store, or the error with which it failed to open.
using Opened = std::expected<Store, Error>;

// Puts a fresh store in place of one whose file SQLite found damaged; when the fresh one
// cannot be opened, that failure answers the jobs until an open succeeds. Thread: the worker.
void replace_damaged_store(Opened& opened);

// One command's work, run at most once on the worker thread. It owns its arguments and its
// reply; a job released without having replied answers Stopped.
using Job = std::move_only_function<void(Opened&)>;

// Unbounded first-in first-out queue of jobs: many senders, one receiver.
// Thread: any for send(); the worker thread for receive().
class JobChannel {
  public:
    // How long the receiver watches an empty queue before it goes to sleep. A page often sends
    // its next command as soon as an answer arrives; a watching worker takes it without the
    // thread wake-up that costs tens of microseconds, and an idle one sleeps soon after.
    static constexpr std::chrono::microseconds WATCH_BEFORE_SLEEP{200};

    // False when the receiver is gone; the job is then released.
    bool send(Job job);
    // Waits for the next job and moves it into `job`; false once the queue is empty and every
    // sender is gone.
    bool receive(Job& job);
    void close_sending();
    void close_receiving();

  private:
    // Watches the queue for up to WATCH_BEFORE_SLEEP without taking the lock.
    void watch_for_job() const;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> queue_;
    bool senders_gone_ = false;
    bool receiver_gone_ = false;
    bool receiver_asleep_ = false;       // guarded by mutex_: only then is a wake-up needed
    std::atomic<std::size_t> queued_{0}; // queue_.size(), readable without the lock
};

// How long a failed open of the store stands before a job tries again.
inline constexpr std::chrono::milliseconds REOPEN_INTERVAL = BUSY_TIMEOUT;

// The cache's handle, managed as application state and shared by every command. Copies share
// one sending end; when the last copy goes, the worker finishes the queued jobs, closes the
// store and ends. Thread: any.
class Cache {
  public:
    // Starts the worker thread; it opens the store at `path`, or in memory without one. While
    // the store is not open, it tries the open again at most once per `reopen_interval`, counted
    // from the end of the last failed try: the jobs in between (those queued during that try
    // among them) answer Unavailable with its failure at once, and the first job after the
    // interval tries again first. So a cache that stays closed costs a job at most one open, and
    // no job waits behind the opens of the jobs before it. A failure is written to standard
    // error once. A thread that cannot be started ends the program.
    static Cache spawn(std::optional<std::filesystem::path> path, CacheLimits limits,
                       std::chrono::milliseconds reopen_interval = REOPEN_INTERVAL);

    // Posts `job`; false when the worker is gone (the job is then released unrun).
    bool post(Job job) const;

    // Runs `operation` (Store& -> Result<T>) on the worker and hands its result to `done`
    // exactly once (a result that finds the file damaged replaces the store first): on the worker
    // thread, or at once with Stopped when the job cannot be posted or is abandoned. The caller
    // never waits.
    template <class T, class Operation>
    void run(Operation operation, std::function<void(Result<T>)> done) const {
        auto [sender, receiver] = fw::OneShot<Result<T>>::make();
        receiver.then([done = std::move(done)](std::optional<Result<T>> reply) {
            done(reply ? std::move(*reply) : std::unexpected(Error::stopped()));
        });
        post(
            [operation = std::move(operation), sender = std::move(sender)](Opened& opened) mutable {
                if (!opened) {
                    sender.send(std::unexpected(Error::unavailable(opened.error())));
                    return;
                }
                auto result = operation(*opened);
                // The command answers its error; the commands after it find a fresh file.
                if (!result && result.error().damaged_file())
                    replace_damaged_store(opened);
                sender.send(std::move(result));
            });
    }

  private:
    struct Sending;
    explicit Cache(std::shared_ptr<Sending> sending) : sending_(std::move(sending)) {}
    std::shared_ptr<Sending> sending_;
};

} // namespace orvane_cache
