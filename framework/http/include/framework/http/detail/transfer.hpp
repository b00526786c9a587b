// The requests of one client on one libcurl multi handle (connections, TLS sessions and DNS
// answers are reused between them), whose sockets and timers are waited on with Asio, so that
// no request holds a thread while it waits. Internal to the HTTP client (and its tests).
#pragma once

#include <framework/http/detail/head.hpp>
#include <framework/http/http.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fw::http::detail {

using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What curl reads from while the request runs; it lives as long as the easy handle.
struct Outgoing {
    ListPtr headers{nullptr, curl_slist_free_all};
    std::string body;
    char error_text[CURL_ERROR_SIZE] = {};
    // The client's settings and trust store, which the TLS callback reads.
    std::shared_ptr<const void> settings;
};

// What libcurl's header and body callbacks collect while one request runs.
struct Received {
    std::optional<std::uint64_t> cap;
    // A redirect ends the transfer at its head: the client judges and follows it itself.
    bool stops_at_redirects = false;
    HeadReader head;
    std::string body;
    bool too_large = false;
    // The transfer ended at the head of a redirect (head.location() says where it leads).
    bool redirected = false;
    // A status line that names no readable status, as it came: the transfer ended there.
    std::optional<std::string> unreadable_status_line;
    std::chrono::steady_clock::time_point last_arrival;
};

// One easy handle and what goes out and comes back through it. Thread: set up and read by the
// request's coroutine; while it runs, only the session's strand touches it.
class Transfer {
  public:
    explicit Transfer(EasyPtr easy);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_.get(); }
    Outgoing& outgoing() { return outgoing_; }
    const Outgoing& outgoing() const { return outgoing_; }
    Received& received() { return received_; }
    const Received& received() const { return received_; }
    // curl's result once the transfer has ended.
    CURLcode result() const { return result_; }
    // True when the transfer ended because nothing arrived for the idle limit.
    bool went_silent() const { return went_silent_; }
    // What the multi handle said when the transfer was handed to it: anything but CURLM_OK
    // means that it never ran.
    CURLMcode added() const { return added_; }

  private:
    friend class Session;
    EasyPtr easy_;
    Outgoing outgoing_;
    Received received_;
    CURLcode result_ = CURLE_OK;
    bool went_silent_ = false;
    CURLMcode added_ = CURLM_OK;
};

// A client's HTTP session: one multi handle that every request of the client (and of its
// copies) runs on. Its sockets and timers are waited on by a driver, a strand and timers made
// in the execution context (event loop) of the request that finds the session idle: the session
// is bound to that context until its last request has ended, and a request from another context
// meanwhile is refused at once. When the bound context shuts down (an io_context destroyed, a
// runtime's pool shut down), its requests are dropped with it and the session is idle again, so
// nothing bound to an event loop outlives it.
// Thread: run() from any thread; curl is called only on the driver's strand.
class Session : public std::enable_shared_from_this<Session> {
  public:
    // Null when libcurl cannot make the multi handle.
    static std::shared_ptr<Session> make();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    enum class Ran {
        Ended,   // the transfer ran to its end (or the multi handle refused it: see added())
        Refused, // the session is bound to another execution context; the transfer never ran
    };
    // Runs the transfer to its end; the awaiting coroutine is suspended meanwhile and resumes
    // on its own executor. A transfer that receives nothing for `idle_limit` ends silent.
    asio::awaitable<Ran> run(std::shared_ptr<Transfer> transfer, Duration idle_limit);

    // True when no request runs and the session is bound to no execution context.
    bool idle();

  private:
    class Driver;
    class Service;
    struct Private {};

  public:
    Session(Private, CURLM* multi) : multi_(multi) {}

  private:
    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* per_socket);
    static int on_timer(CURLM* multi, long milliseconds, void* self);

    CURLM* multi_;
    std::mutex mutex_;
    // The execution context the session is bound to, and its driver, while requests run (the
    // context's service owns the driver). Under mutex_.
    const void* context_ = nullptr;
    std::weak_ptr<Driver> driver_;
    int running_ = 0; // requests handed to the driver and not ended; under mutex_
    // The driver that calls curl; set and read on that driver's strand only.
    Driver* acting_ = nullptr;
};

} // namespace fw::http::detail
