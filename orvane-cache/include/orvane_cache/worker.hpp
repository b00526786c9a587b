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

// The open store, or the error with which it failed to open.
using Opened = std::expected<Store, Error>;

// What the jobs run against: the worker's store, and the pace at which it is opened again or
// replaced. A try that may wait for another process (a failed open, a damaged file another
// process keeps open) stands for an interval, counted from its end: the jobs in between get
// its outcome at once, and the first job after it tries again. So a job waits one busy timeout
// at most, and never behind the waits of the jobs before it. Thread: the worker.
class WorkerStore {
  public:
    using Clock = std::chrono::steady_clock;

    // Opens the store at `path`, or in memory without one.
    WorkerStore(std::optional<std::filesystem::path> path, CacheLimits limits,
                std::chrono::milliseconds interval);

    // The open store, or the error with which it last failed to open.
    Opened& opened() { return opened_; }
    // Before each job: opens the store again when its failure is an interval old, or when the
    // files it holds are no longer the ones at their names (what it wrote would be lost).
    void prepare();
    // After a command found the file damaged: puts a fresh store in its place (see
    // Store::replace_damaged), at most once per interval; the jobs in between that find the
    // damage answer it without waiting. When the fresh store cannot be opened, that failure
    // answers the jobs as a failed open does.
    void replace_damaged();

  private:
    // One try at opening; a failure stands until an interval from now.
    Opened try_open();

    std::optional<std::filesystem::path> path_;
    CacheLimits limits_;
    std::chrono::milliseconds interval_;
    Clock::time_point reopen_at_;  // while the store is closed: no new try before then
    Clock::time_point replace_at_; // no new replacement of a damaged file before then
    Opened opened_;
};

// One command's work, run at most once on the worker thread. It owns its arguments and its
// reply; a job released without having replied answers Stopped.
using Job = std::move_only_function<void(WorkerStore&)>;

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
    // exactly once (a result that finds the file damaged replaces the store first, at most once
    // per interval; see WorkerStore): on the worker thread, or at once with Stopped when the
    // job cannot be posted or is abandoned. The caller never waits.
    template <class T, class Operation>
    void run(Operation operation, std::function<void(Result<T>)> done) const {
        auto [sender, receiver] = fw::OneShot<Result<T>>::make();
        receiver.then([done = std::move(done)](std::optional<Result<T>> reply) {
            done(reply ? std::move(*reply) : std::unexpected(Error::stopped()));
        });
        post([operation = std::move(operation),
              sender = std::move(sender)](WorkerStore& store) mutable {
            Opened& opened = store.opened();
            if (!opened) {
                sender.send(std::unexpected(Error::unavailable(opened.error())));
                return;
            }
            auto result = operation(*opened);
            // The command answers its error; the commands after it find a fresh file.
            if (!result && result.error().damaged_file())
                store.replace_damaged();
            sender.send(std::move(result));
        });
    }

  private:
    struct Sending;
    explicit Cache(std::shared_ptr<Sending> sending) : sending_(std::move(sending)) {}
    std::shared_ptr<Sending> sending_;
};

} // namespace orvane_cache
