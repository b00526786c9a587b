// libcurl's multi interface driven by Asio: curl names the sockets and the timeout it waits
// for, Asio waits for them on the transfer's strand and hands each event back to curl.
#include "transfer.hpp"

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace fw::http::detail {

// One socket that curl asked us to watch. The descriptor is curl's: it is released, never
// closed, when the watch ends.
struct Transfer::Watch {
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

Transfer::Transfer(asio::any_io_executor executor, EasyPtr easy, Duration idle_limit)
    : strand_(asio::make_strand(std::move(executor))), curl_timer_(strand_), idle_timer_(strand_),
      idle_limit_(idle_limit), multi_(curl_multi_init()), easy_(std::move(easy)) {
    curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, outgoing_.error_text);
    if (multi_ == nullptr)
        return;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Transfer::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Transfer::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Transfer::~Transfer() {
    // No callback may reach this object any more; curl closes its own sockets in cleanup.
    finished_ = true;
    for (auto& [socket, watch] : watches_)
        watch->forget();
    watches_.clear();
    if (multi_ == nullptr)
        return;
    if (added_)
        curl_multi_remove_handle(multi_, easy_.get());
    curl_multi_cleanup(multi_);
}

asio::awaitable<std::shared_ptr<Transfer>> Transfer::run(std::shared_ptr<Transfer> transfer) {
    // The transfer owns the coroutine's handler until it ends and then gives itself back, so
    // that a transfer and its waiting coroutine never keep each other alive.
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::shared_ptr<Transfer>)>(
        [](auto handler, std::shared_ptr<Transfer> self) {
            auto resume_on = asio::get_associated_executor(handler, self->strand_);
            Done done = [resume_on,
                         handler = std::move(handler)](std::shared_ptr<Transfer> ended) mutable {
                asio::post(resume_on,
                           [handler = std::move(handler), ended = std::move(ended)]() mutable {
                               handler(std::move(ended));
                           });
            };
            auto* raw = self.get();
            asio::dispatch(raw->strand_,
                           [self = std::move(self), done = std::move(done)]() mutable {
                               self->begin(std::move(done));
                           });
        },
        asio::use_awaitable, std::move(transfer));
}

void Transfer::begin(Done done) {
    done_ = std::move(done);
    received_.last_arrival = std::chrono::steady_clock::now();
    if (curl_multi_add_handle(multi_, easy_.get()) != CURLM_OK) {
        finish(CURLE_OUT_OF_MEMORY);
        return;
    }
    added_ = true;
    arm_idle();
}

void Transfer::act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    collect_finished();
}

void Transfer::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
            finish(message->data.result);
            return;
        }
    }
}

void Transfer::finish(CURLcode result) {
    if (finished_)
        return;
    finished_ = true;
    result_ = result;
    curl_timer_.cancel();
    idle_timer_.cancel();
    for (auto& [socket, watch] : watches_)
        watch->forget();
    watches_.clear();
    if (added_) {
        curl_multi_remove_handle(multi_, easy_.get());
        added_ = false;
    }
    if (done_) {
        Done done = std::move(done_);
        done(shared_from_this());
    }
}

int Transfer::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    static_cast<Transfer*>(self)->watch(socket, what);
    return 0;
}

int Transfer::on_timer(CURLM*, long milliseconds, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    if (transfer->finished_)
        return 0;
    if (milliseconds < 0) {
        transfer->curl_timer_.cancel();
        return 0;
    }
    // curl may not be called back from inside its own callback: the timeout runs from the
    // timer's handler, also when it is due at once.
    transfer->curl_timer_.expires_after(std::chrono::milliseconds(milliseconds));
    transfer->curl_timer_.async_wait(
        [self = transfer->shared_from_this()](const std::error_code& error) {
            if (!error && !self->finished_)
                self->act(CURL_SOCKET_TIMEOUT, 0);
        });
    return 0;
}

void Transfer::watch(curl_socket_t socket, int what) {
    if (finished_)
        return;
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

void Transfer::arm(const std::shared_ptr<Watch>& watch) {
    auto wait = [this, &watch](asio::posix::descriptor_base::wait_type type, bool& pending,
                               int poll_bit, int select_bit) {
        if ((watch->wanted & poll_bit) == 0 || pending)
            return;
        pending = true;
        watch->descriptor.async_wait(type, [self = shared_from_this(), watch, &pending, poll_bit,
                                            select_bit](const std::error_code& error) {
            pending = false;
            if (error || self->finished_ || (watch->wanted & poll_bit) == 0)
                return;
            self->act(watch->descriptor.native_handle(), select_bit);
            if (!self->finished_ && watch->descriptor.is_open())
                self->arm(watch);
        });
    };
    wait(asio::posix::descriptor_base::wait_read, watch->reading, CURL_POLL_IN, CURL_CSELECT_IN);
    wait(asio::posix::descriptor_base::wait_write, watch->writing, CURL_POLL_OUT, CURL_CSELECT_OUT);
}

void Transfer::arm_idle() {
    idle_timer_.expires_at(received_.last_arrival + idle_limit_);
    idle_timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (error || self->finished_)
            return;
        auto quiet = std::chrono::steady_clock::now() - self->received_.last_arrival;
        if (quiet < self->idle_limit_) {
            self->arm_idle(); // something arrived meanwhile: wait for the rest of the limit
            return;
        }
        self->went_silent_ = true;
        self->finish(CURLE_OPERATION_TIMEDOUT);
    });
}

} // namespace fw::http::detail
