// libcurl's multi interface driven by Asio: curl names the sockets and the timeout it waits
// for, Asio waits for them on the driver's strand and hands each event back to curl.
#include "transfer.hpp"

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <map>

namespace fw::http::detail {

Transfer::Transfer(EasyPtr easy) : easy_(std::move(easy)) {
    curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, outgoing_.error_text);
}

// Waits for the session's sockets and timers on one strand while requests run. Thread: every
// member runs on the strand; curl's callbacks run inside those members.
class Session::Driver : public std::enable_shared_from_this<Driver> {
  public:
    using Done = std::move_only_function<void()>;

    Driver(std::shared_ptr<Session> session, const asio::any_io_executor& executor)
        : session_(std::move(session)), strand_(asio::make_strand(executor)), curl_timer_(strand_) {
    }
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    asio::strand<asio::any_io_executor>& strand() { return strand_; }

    void add(std::shared_ptr<Transfer> transfer, Duration idle_limit, Done done);
    void watch(curl_socket_t socket, int what);
    void set_timer(long milliseconds);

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
    void end_if_idle();

    std::shared_ptr<Session> session_;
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

asio::awaitable<void> Session::run(std::shared_ptr<Transfer> transfer, Duration idle_limit) {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Driver> driver;
    {
        std::lock_guard lock(mutex_);
        driver = driver_.lock();
        if (!driver) {
            driver = std::make_shared<Driver>(shared_from_this(), executor);
            driver_ = driver;
        }
        ++running_;
    }
    // The driver owns the coroutine's handler until the transfer ends, then resumes it on the
    // coroutine's own executor.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            auto resume_on = asio::get_associated_executor(handler, driver->strand());
            Driver::Done done = [resume_on, handler = std::move(handler)]() mutable {
                asio::post(resume_on, std::move(handler));
            };
            asio::dispatch(driver->strand(), [driver, transfer = std::move(transfer), idle_limit,
                                              done = std::move(done)]() mutable {
                driver->add(std::move(transfer), idle_limit, std::move(done));
            });
        },
        asio::use_awaitable);
}

Session::Driver::~Driver() {
    // Only when the event loop dropped the driver's work unrun: take what is left off curl.
    for (auto& [socket, watch] : watches_)
        watch->forget();
    for (auto& [easy, active] : active_)
        curl_multi_remove_handle(session_->multi_, easy);
    if (!ended_)
        session_->acting_ = nullptr;
}

void Session::Driver::add(std::shared_ptr<Transfer> transfer, Duration idle_limit, Done done) {
    session_->acting_ = this;
    CURL* easy = transfer->easy();
    transfer->received_.last_arrival = std::chrono::steady_clock::now();
    auto& active = active_[easy];
    active = std::make_unique<Active>(std::move(transfer), strand_, idle_limit, std::move(done));
    if (curl_multi_add_handle(session_->multi_, easy) != CURLM_OK) {
        active->transfer->result_ = CURLE_OUT_OF_MEMORY;
        auto ended = std::move(active);
        active_.erase(easy);
        ended->done();
        end_if_idle();
        return;
    }
    arm_idle(easy);
}

void Session::Driver::act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(session_->multi_, socket, events, &running);
    collect_finished();
    end_if_idle();
}

void Session::Driver::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(session_->multi_, &left))
        if (message->msg == CURLMSG_DONE)
            finish(message->easy_handle, message->data.result, false);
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
    {
        std::lock_guard lock(session_->mutex_);
        --session_->running_;
    }
    ended->done();
}

void Session::Driver::end_if_idle() {
    if (ended_ || !active_.empty())
        return;
    std::lock_guard lock(session_->mutex_);
    if (session_->running_ != 0)
        return; // a request is on its way to this driver
    // No more curl calls from here: a later request makes a driver of its own.
    ended_ = true;
    session_->acting_ = nullptr;
    session_->driver_.reset();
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
        self->end_if_idle();
    });
}

} // namespace fw::http::detail
