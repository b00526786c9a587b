// The worker thread "orvane-cache", its job channel and the Cache handle.
#include <framework/app.hpp>
#include <orvane_cache/worker.hpp>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace orvane_cache {

bool JobChannel::send(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_gone_)
            return false;
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

bool JobChannel::receive(Job& job) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || senders_gone_; });
    if (queue_.empty())
        return false;
    job = std::move(queue_.front());
    queue_.pop_front();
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
    }
    // Released outside the lock: each dropped job answers Stopped.
}

void replace_damaged_store(Opened& opened) {
    if (!opened)
        return;
    opened = Store::replace_damaged(std::move(*opened));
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

void run_worker(std::shared_ptr<JobChannel> channel, std::optional<std::filesystem::path> path,
                CacheLimits limits) {
    pthread_setname_np(pthread_self(), "orvane-cache");
    Opened opened = path ? Store::open(*path, limits) : Store::open_in_memory(limits);
    Job job;
    while (channel->receive(job)) {
        try {
            job(opened);
        } catch (...) {
            // The job is abandoned: releasing it closes its reply, which answers Stopped.
        }
        job = nullptr;
    }
    channel->close_receiving();
    // `opened` goes out of scope here and closes the connection.
}

} // namespace

Cache Cache::spawn(std::optional<std::filesystem::path> path, CacheLimits limits) {
    auto channel = std::make_shared<JobChannel>();
    try {
        std::thread worker(run_worker, channel, std::move(path), limits);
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
