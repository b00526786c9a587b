// The worker thread "orvane-cache", its job channel and the Cache handle.
#include <orvane_cache/worker.hpp>

#include <framework/base/log.hpp>
#include <framework/core/app.hpp>

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orvane_cache {

namespace {

// Tells the processor that this is a wait loop, so that it spends less power and leaves more
// of the core to its other hardware thread.
inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

bool JobChannel::send(Job job) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (receiver_gone_)
            return false;
        queue_.push_back(std::move(job));
        queued_.store(queue_.size(), std::memory_order_release);
        wake = receiver_asleep_;
    }
    if (wake)
        ready_.notify_one();
    return true;
}

void JobChannel::watch_for_job() const {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + WATCH_BEFORE_SLEEP;
    for (;;) {
        // The clock is read only now and then: it costs more than a look at the queue.
        for (int i = 0; i < 64; ++i) {
            if (queued_.load(std::memory_order_acquire) != 0)
                return;
            pause_briefly();
        }
        if (clock::now() >= until)
            return;
    }
}

bool JobChannel::receive(Job& job) {
    watch_for_job();
    std::unique_lock lock(mutex_);
    receiver_asleep_ = true;
    ready_.wait(lock, [this] { return !queue_.empty() || senders_gone_; });
    receiver_asleep_ = false;
    if (queue_.empty())
        return false;
    job = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    return true;
}

void JobChannel::close_sending() {
    {
        std::lock_guard lock(mutex_);
        senders_gone_ = true;
    }
    ready_.notify_all();
}

void JobChannel::close_receiving() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        dropped.swap(queue_);
        queued_.store(0, std::memory_order_release);
    }
    // Released outside the lock: each dropped job answers Stopped.
}

WorkerStore::WorkerStore(std::optional<std::filesystem::path> path, CacheLimits limits,
                         std::chrono::milliseconds interval)
    : path_(std::move(path)), limits_(limits), interval_(interval), opened_(try_open()) {}

Opened WorkerStore::try_open() {
    Opened opened = path_ ? Store::open(*path_, limits_) : Store::open_in_memory(limits_);
    if (!opened)
        reopen_at_ = Clock::now() + interval_;
    return opened;
}

void WorkerStore::prepare() {
    // What kept the store closed (a lock, a full disk, permissions) may be gone by now.
    if (!opened_) {
        if (Clock::now() >= reopen_at_)
            opened_ = try_open();
        return;
    }
    if (!opened_->still_at_its_names())
        opened_ = try_open();
}

void WorkerStore::replace_damaged() {
    if (!opened_ || Clock::now() < replace_at_)
        return;
    opened_ = Store::replace_damaged(std::move(*opened_));
    // Counted from the end of the try, as a failed open is.
    replace_at_ = Clock::now() + interval_;
    if (!opened_)
        reopen_at_ = replace_at_;
}

// The sending end shared by all copies of a Cache.
struct Cache::Sending {
    std::shared_ptr<JobChannel> channel;
    ~Sending() {
        if (channel)
            channel->close_sending();
    }
};

namespace {

// Writes one line when the store is not open, naming why; the same failure again writes
// nothing, so a cache that stays closed does not fill standard error.
void report_open_failure(const Opened& opened, std::string& reported) {
    if (opened) {
        reported.clear();
        return;
    }
    std::string why = opened.error().message();
    if (why == reported)
        return;
    fw::log::line("the cache could not be opened: " + why);
    reported = std::move(why);
}

void run_worker(std::shared_ptr<JobChannel> channel, std::optional<std::filesystem::path> path,
                CacheLimits limits, std::chrono::milliseconds reopen_interval) {
    pthread_setname_np(pthread_self(), "orvane-cache");
    // While the store is closed, the last failure stands for an interval. Were each job to try
    // the open again, each could wait the whole busy timeout for a lock that another process
    // holds, and the n-th queued job would answer after n times it.
    WorkerStore store(std::move(path), limits, reopen_interval);
    std::string reported;
    report_open_failure(store.opened(), reported);
    Job job;
    while (channel->receive(job)) {
        store.prepare();
        report_open_failure(store.opened(), reported);
        try {
            job(store);
        } catch (...) {
            // The job is abandoned: releasing it closes its reply, which answers Stopped.
        }
        job = nullptr;
        // A damaged file is replaced inside the job; the fresh file may fail to open.
        report_open_failure(store.opened(), reported);
    }
    channel->close_receiving();
    // `store` goes out of scope here and closes the connection.
}

} // namespace

Cache Cache::spawn(std::optional<std::filesystem::path> path, CacheLimits limits,
                   std::chrono::milliseconds reopen_interval) {
    auto channel = std::make_shared<JobChannel>();
    try {
        std::thread worker(run_worker, channel, std::move(path), limits, reopen_interval);
        worker.detach();
    } catch (const std::system_error&) {
        fw::fatal("spawn the cache thread");
    }
    auto sending = std::make_shared<Sending>();
    sending->channel = std::move(channel);
    return Cache(std::move(sending));
}

bool Cache::post(Job job) const {
    return sending_->channel->send(std::move(job));
}

} // namespace orvane_cache
