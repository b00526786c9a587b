// The control server through which a test drives the test page: the page long-polls for
// snippets of JavaScript, posts their results, and posts the events it was told to listen to.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Thread: the test's; the HTTP threads share the state under one mutex.
class ControlServer {
  public:
    ControlServer();
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Binds 127.0.0.1 on a free port and starts serving.
    std::expected<void, std::string> start();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // The underlying server, for routes of a test's own (add them before start()).
    httplib::Server& http();

    // Runs `js` as the body of an async function in the current page; its return value (JSON)
    // or the rejection's text.
    std::expected<Json, std::string> run(const std::string& js,
                                         std::chrono::milliseconds timeout = 20s);
    // Waits for the next event of that name the page posted (and takes it); its payload.
    std::expected<Json, std::string> wait_event(const std::string& name,
                                                std::chrono::milliseconds timeout = 20s);
    // Waits until a page (a new one after a reload or navigation) reports that it is ready;
    // its "e2e:ready" payload.
    std::expected<Json, std::string> wait_ready(std::chrono::milliseconds timeout = 30s);
    // Forgets the events received so far.
    void clear_events();

  private:
    struct Job {
        long id;
        std::string js;
    };
    struct Result {
        bool ok = false;
        Json value;
        std::string error;
    };

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::map<long, Result> results_;
    std::deque<std::pair<std::string, Json>> events_;
    std::string current_page_;
    long next_id_ = 1;
    bool stopping_ = false;
};

} // namespace e2e
