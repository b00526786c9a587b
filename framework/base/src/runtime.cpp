// The thread pool runtime on standalone Asio.
#include <framework/base/log.hpp>
#include <framework/base/runtime.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace fw {
namespace {

void report(const char* what) {
    log::write(std::string("background task failed: ") + what);
}

void run_guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown exception");
    }
}

// Pools still running when the process exits are stopped and joined before static objects go,
// so no pool thread runs into a destroyed object.
std::mutex live_mutex;
std::atomic<bool> process_exiting{false};
std::set<Runtime*>& live_runtimes() {
    static auto* live = new std::set<Runtime*>; // never destroyed: read at exit
    return *live;
}
void stop_live_runtimes() {
    process_exiting = true;
    std::set<Runtime*> live;
    {
        std::lock_guard lock(live_mutex);
        live = live_runtimes();
    }
    for (Runtime* runtime : live)
        runtime->shutdown();
}

} // namespace

// A thread pool whose waiting work can be dropped while the pool itself stays: timers and
// executors that outlive that moment still refer to a live (stopped) pool.
class Runtime::Pool : public asio::thread_pool {
  public:
    using asio::thread_pool::thread_pool;
    // Destroys the queued handlers and pending timers; later work is queued and never runs.
    void drop_waiting_work() {
        std::call_once(dropped_, [this] { shutdown(); });
    }

  private:
    std::once_flag dropped_;
};

Runtime::Runtime(std::size_t threads) : pool_(std::make_unique<Pool>(threads)) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(stop_live_runtimes); });
    std::lock_guard lock(live_mutex);
    live_runtimes().insert(this);
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(live_mutex);
        live_runtimes().erase(this);
    }
    if (pool_->get_executor().running_in_this_thread()) {
        // The last owner let go inside a task of this pool: stop it here, and join and free it
        // from a thread of its own once the current task has returned.
        pool_->stop();
        std::thread([pool = pool_.release()] {
            pool->join();
            delete pool;
        }).detach();
        return;
    }
    shutdown();
}

Runtime::Executor Runtime::executor() {
    return pool_->get_executor();
}

void Runtime::spawn(std::function<void()> work) {
    asio::post(*pool_, [work = std::move(work)] { run_guarded(work); });
}

void Runtime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(*pool_, std::move(task), [](std::exception_ptr error) {
        if (!error)
            return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            report(e.what());
        } catch (...) {
            report("unknown exception");
        }
    });
}

void Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> work) {
    auto timer = std::make_shared<asio::steady_timer>(*pool_, delay);
    timer->async_wait([timer, work = std::move(work)](const std::error_code& error) {
        if (!error)
            run_guarded(work);
    });
}

void Runtime::shutdown() {
    pool_->stop();
    if (pool_->get_executor().running_in_this_thread())
        return;
    pool_->join();
    // At process exit the waiting work stays as it is: what it refers to may be gone already.
    if (!process_exiting)
        pool_->drop_waiting_work();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace fw
