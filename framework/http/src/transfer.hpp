// One request in flight: an easy handle on a multi handle of its own, whose sockets and timers
// are waited on with Asio, so that the request holds no thread while it waits.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <framework/http.hpp>
#include <framework/http/head.hpp>
#include <functional>
#include <map>
#include <memory>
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
    std::chrono::steady_clock::time_point last_arrival;
};

// Thread: every member runs on the transfer's strand, which is made on the executor of the
// coroutine that awaits it; curl's callbacks run inside those members.
class Transfer : public std::enable_shared_from_this<Transfer> {
  public:
    Transfer(asio::any_io_executor executor, EasyPtr easy, Duration idle_limit);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // False when libcurl could not make the multi handle.
    bool usable() const { return multi_ != nullptr; }
    CURL* easy() const { return easy_.get(); }
    Outgoing& outgoing() { return outgoing_; }
    const Outgoing& outgoing() const { return outgoing_; }
    Received& received() { return received_; }
    const Received& received() const { return received_; }
    // curl's result once the transfer has ended.
    CURLcode result() const { return result_; }
    // True when the transfer ended because nothing arrived for the idle limit.
    bool went_silent() const { return went_silent_; }

    // Runs the transfer to its end and hands it back; the awaiting coroutine is suspended
    // meanwhile. Each transfer runs once.
    static asio::awaitable<std::shared_ptr<Transfer>> run(std::shared_ptr<Transfer> transfer);

  private:
    struct Watch;
    using Done = std::move_only_function<void(std::shared_ptr<Transfer>)>;

    void begin(Done done);
    void act(curl_socket_t socket, int events);
    void collect_finished();
    void finish(CURLcode result);
    void watch(curl_socket_t socket, int what);
    void arm(const std::shared_ptr<Watch>& watch);
    void arm_idle();

    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* per_socket);
    static int on_timer(CURLM* multi, long milliseconds, void* self);

    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer curl_timer_;
    asio::steady_timer idle_timer_;
    Duration idle_limit_;
    Outgoing outgoing_;
    CURLM* multi_ = nullptr;
    EasyPtr easy_;
    bool added_ = false;
    bool finished_ = false;
    bool went_silent_ = false;
    CURLcode result_ = CURLE_OK;
    Received received_;
    std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    Done done_;
};

} // namespace fw::http::detail
