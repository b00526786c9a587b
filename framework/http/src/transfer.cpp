// libcurl's multi interface driven by Asio: curl names the sockets and the timeout it waits
// for, Asio waits for them on the driver's strand and hands each event back to curl. A session
// is bound to one execution context at a time, whose service ends the driver when it shuts down.
#include <framework/http/detail/transfer.hpp>

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace fw::http::detail {

Transfer::Transfer(EasyPtr easy) : easy_(std::move(easy)) {
    curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, outgoing_.error_text);
}

// The drivers of the sessions bound to one execution context, which own them. A context shuts
// its services down before it destroys the work it still holds: each driver left is abandoned
// there, so that its requests go with the context and its session is free for another one.
// Thread: keep() and forget() on any thread; shutdown() on the thread that shuts the context
// down, when none of its handlers runs any more.
class Session::Service : public asio::execution_context::service {
  public:
    static inline asio::execution_context::id id;

    explicit Service(asio::execution_context& context)
        : asio::execution_context::service(context) {}

    void keep(std::shared_ptr<Driver> driver) {
        std::lock_guard lock(mutex_);
        drivers_.push_back(std::move(driver));
    }
    void forget(const Driver* driver) {
        std::shared_ptr<Driver> gone; // let go of after the lock
        std::lock_guard lock(mutex_);
        auto found = std::ranges::find(drivers_, driver, &std::shared_ptr<Driver>::get);
        if (found == drivers_.end())
            return;
        gone = std::move(*found);
        drivers_.erase(found);
    }

  private:
    void shutdown() override;

    std::mutex mutex_;
    std::vector<std::shared_ptr<Driver>> drivers_;
};

// Waits for the session's sockets and timers on one strand while requests run. Thread: every
// member runs on the strand, but for abandon(), which runs when the context shuts down; curl's
// callbacks run inside those members.
class Session::Driver : public std::enable_shared_from_this<Driver> {
  public:
    using Done = std::move_only_function<void()>;

    Driver(std::shared_ptr<Session> session, const asio::any_io_executor& executor,
           Service& service)
        : session_(std::move(session)), service_(service), strand_(asio::make_strand(executor)),
          curl_timer_(strand_) {}
    ~Driver() { abandon(); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    asio::strand<asio::any_io_executor>& strand() { return strand_; }

    void add(std::shared_ptr<Transfer> transfer, Duration idle_limit, Done done);
    void watch(curl_socket_t socket, int what);
    void set_timer(long milliseconds);
    // Ends the driver while its context shuts down: its transfers are taken off curl and its
    // requests dropped unresumed (their coroutines go with the context), and the session is
    // idle again.
    void abandon();

  private:
    struct Watch;
    // A request in flight and its own silence timer.
    struct Active {
        Active(std::shared_ptr<Transfer> t, asio::strand<asio::any_io_executor>& strand,
               Duration limit, Done d)
            : transfer(std::move(t)), idle(strand), idle_limit(limit), done(std::move(d)) {}
        std::shared_ptr<Transfer> transfer;
        asio::steady_timer idle;
        Duration idle_limit;
        Done done;
    };

    void act(curl_socket_t socket, int events);
    void collect_finished();
    void finish(CURL* easy, CURLcode result, bool silent);
    void arm(const std::shared_ptr<Watch>& watch);
    void arm_idle(CURL* easy);
    // Counts a request as ended and resumes its caller.
    void hand_back(Done& done);
    // No more curl calls from this driver: its waits are cancelled. Under the session's mutex.
    void close();

    std::shared_ptr<Session> session_;
    Service& service_;
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer curl_timer_;
    std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::map<CURL*, std::unique_ptr<Active>> active_;
    bool ended_ = false;
};

// One socket that curl asked us to watch. The descriptor is curl's: it is released, never
// closed, when the watch ends.
struct Session::Driver::Watch {
    Watch(const asio::strand<asio::any_io_executor>& strand, curl_socket_t socket)
        : descriptor(strand, socket) {}
    ~Watch() { forget(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Cancels the waits and gives the socket back to curl.
    void forget() {
        if (descriptor.is_open())
            (void)descriptor.release();
        wanted = 0;
    }

    asio::posix::stream_descriptor descriptor;
    int wanted = 0; // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
};

std::shared_ptr<Session> Session::make() {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr)
        return nullptr;
    auto session = std::make_shared<Session>(Private{}, multi);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Session::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, session.get());
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Session::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, session.get());
    return session;
}

Session::~Session() {
    // Every driver holds the session, so none is left, and every easy handle has been taken
    // off; cleanup closes the connections kept for reuse.
    acting_ = nullptr;
    curl_multi_cleanup(multi_);
}

int Session::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    if (auto* driver = static_cast<Session*>(self)->acting_)
        driver->watch(socket, what);
    return 0;
}

int Session::on_timer(CURLM*, long milliseconds, void* self) {
    if (auto* driver = static_cast<Session*>(self)->acting_)
        driver->set_timer(milliseconds);
    return 0;
}

bool Session::idle() {
    std::lock_guard lock(mutex_);
    return running_ == 0 && context_ == nullptr;
}

asio::awaitable<Session::Ran> Session::run(std::shared_ptr<Transfer> transfer,
                                           Duration idle_limit) {
    auto executor = co_await asio::this_coro::executor;
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    std::shared_ptr<Driver> driver;
    {
        std::lock_guard lock(mutex_);
        // The driver's strand and timers belong to one context: a request of another would
        // wait on (and end with) an event loop that is not its own.
        if (context_ != nullptr && context_ != &context)
            co_return Ran::Refused;
        driver = driver_.lock();
        if (!driver) {
            auto& service = asio::use_service<Service>(context);
            driver = std::make_shared<Driver>(shared_from_this(), executor, service);
            service.keep(driver);
            driver_ = driver;
            context_ = &context;
        }
        ++running_;
    }
    // The driver owns the coroutine's handler until the transfer ends, then resumes it on the
    // coroutine's own executor. The frame keeps no hold on the driver, which would then keep
    // itself through the handler it owns.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            auto strand = driver->strand();
            auto resume_on = asio::get_associated_executor(handler, strand);
            Driver::Done done = [resume_on, handler = std::move(handler)]() mutable {
                asio::post(resume_on, std::move(handler));
            };
            asio::dispatch(strand, [driver = std::move(driver), transfer = std::move(transfer),
                                    idle_limit, done = std::move(done)]() mutable {
                driver->add(std::move(transfer), idle_limit, std::move(done));
            });
        },
        asio::use_awaitable);
    co_return Ran::Ended;
}

void Session::Service::shutdown() {
    std::vector<std::shared_ptr<Driver>> drivers;
    {
        std::lock_guard lock(mutex_);
        drivers.swap(drivers_);
    }
    for (auto& driver : drivers)
        driver->abandon();
}

void Session::Driver::abandon() {
    std::map<CURL*, std::unique_ptr<Active>> dropped;
    {
        std::lock_guard lock(session_->mutex_);
        if (ended_)
            return;
        close();
        for (auto& [easy, active] : active_)
            curl_multi_remove_handle(session_->multi_, easy);
        dropped.swap(active_);
        // Every request counted is of this context (others are refused while it is bound).
        session_->running_ = 0;
        session_->context_ = nullptr;
        session_->driver_.reset();
    }
    // The requests' handlers go here, and their coroutines with them, without the lock.
}

void Session::Driver::add(std::shared_ptr<Transfer> transfer, Duration idle_limit, Done done) {
    session_->acting_ = this;
    CURL* easy = transfer->easy();
    transfer->received_.last_arrival = std::chrono::steady_clock::now();
    auto active =
        std::make_unique<Active>(std::move(transfer), strand_, idle_limit, std::move(done));
    // Added before it is listed: a handle that curl refuses (one already added among them)
    // never replaces the transfer listed under it.
    if (auto added = curl_multi_add_handle(session_->multi_, easy); added != CURLM_OK) {
        active->transfer->added_ = added;
        hand_back(active->done);
        return;
    }
    active_.emplace(easy, std::move(active));
    arm_idle(easy);
}

void Session::Driver::act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(session_->multi_, socket, events, &running);
    collect_finished();
}

void Session::Driver::collect_finished() {
    // Read first, finished after: once the last transfer is handed back, the session may be
    // bound to another driver, and this one calls curl no more.
    std::vector<std::pair<CURL*, CURLcode>> finished;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(session_->multi_, &left))
        if (message->msg == CURLMSG_DONE)
            finished.emplace_back(message->easy_handle, message->data.result);
    for (auto [easy, result] : finished)
        finish(easy, result, false);
}

void Session::Driver::finish(CURL* easy, CURLcode result, bool silent) {
    auto found = active_.find(easy);
    if (found == active_.end())
        return;
    std::unique_ptr<Active> ended = std::move(found->second);
    active_.erase(found);
    ended->idle.cancel();
    ended->transfer->result_ = result;
    ended->transfer->went_silent_ = silent;
    curl_multi_remove_handle(session_->multi_, easy);
    hand_back(ended->done);
}

void Session::Driver::hand_back(Done& done) {
    bool last = false;
    {
        std::lock_guard lock(session_->mutex_);
        // Unless a request is still on its way to this driver, the session is let go of before
        // the caller resumes, so that the caller finds it idle, for a request from any loop. A
        // later request makes a driver of its own.
        last = --session_->running_ == 0 && active_.empty();
        if (last) {
            close();
            session_->context_ = nullptr;
            session_->driver_.reset();
        }
    }
    // The caller holds this driver while the service lets go of it.
    if (last)
        service_.forget(this);
    done();
}

void Session::Driver::close() {
    ended_ = true;
    session_->acting_ = nullptr;
    curl_timer_.cancel();
    for (auto& [socket, watch] : watches_)
        watch->forget();
    watches_.clear();
}

void Session::Driver::set_timer(long milliseconds) {
    if (milliseconds < 0) {
        curl_timer_.cancel();
        return;
    }
    // curl may not be called back from inside its own callback: the timeout runs from the
    // timer's handler, also when it is due at once.
    curl_timer_.expires_after(std::chrono::milliseconds(milliseconds));
    curl_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error && !self->ended_)
            self->act(CURL_SOCKET_TIMEOUT, 0);
    });
}

void Session::Driver::watch(curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
        if (auto found = watches_.find(socket); found != watches_.end()) {
            found->second->forget();
            watches_.erase(found);
        }
        return;
    }
    auto& entry = watches_[socket];
    if (!entry)
        entry = std::make_shared<Watch>(strand_, socket);
    entry->wanted = what;
    arm(entry);
}

void Session::Driver::arm(const std::shared_ptr<Watch>& watch) {
    auto wait = [this, &watch](asio::posix::descriptor_base::wait_type type, bool& pending,
                               int poll_bit, int select_bit) {
        if ((watch->wanted & poll_bit) == 0 || pending)
            return;
        pending = true;
        watch->descriptor.async_wait(type, [self = shared_from_this(), watch, &pending, poll_bit,
                                            select_bit](const std::error_code& error) {
            pending = false;
            if (error || self->ended_ || (watch->wanted & poll_bit) == 0)
                return;
            self->act(watch->descriptor.native_handle(), select_bit);
            if (!self->ended_ && watch->descriptor.is_open())
                self->arm(watch);
        });
    };
    wait(asio::posix::descriptor_base::wait_read, watch->reading, CURL_POLL_IN, CURL_CSELECT_IN);
    wait(asio::posix::descriptor_base::wait_write, watch->writing, CURL_POLL_OUT, CURL_CSELECT_OUT);
}

void Session::Driver::arm_idle(CURL* easy) {
    auto found = active_.find(easy);
    if (found == active_.end())
        return;
    Active& active = *found->second;
    active.idle.expires_at(active.transfer->received_.last_arrival + active.idle_limit);
    active.idle.async_wait([self = shared_from_this(), easy](const std::error_code& error) {
        if (error || self->ended_)
            return;
        auto still = self->active_.find(easy);
        if (still == self->active_.end())
            return;
        const Active& running = *still->second;
        auto quiet = std::chrono::steady_clock::now() - running.transfer->received_.last_arrival;
        if (quiet < running.idle_limit) {
            self->arm_idle(easy); // something arrived meanwhile: wait for the rest of the limit
            return;
        }
        self->finish(easy, CURLE_OPERATION_TIMEDOUT, true);
    });
}

} // namespace fw::http::detail
