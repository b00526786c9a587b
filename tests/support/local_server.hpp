// A cpp-httplib server on 127.0.0.1 (plain or TLS) for the sign-in and HTTP client tests, with
// a stop signal that ends the deliberately slow handlers early.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace signin_test {

// Thread: created and destroyed on the test's thread; handlers run on the server's threads.
class LocalServer {
  public:
    // A plain http server.
    LocalServer() : server_(std::make_unique<httplib::Server>()) { bypass_proxies(); }
    // An https server with the given certificate and key files.
    LocalServer(const std::string& certificate, const std::string& key)
        : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())) {
        bypass_proxies();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    ~LocalServer() { stop(); }

    httplib::Server& routes() { return *server_; }

    // Binds a free port on 127.0.0.1 and serves until stop(); false when that fails.
    bool start() {
        server_->set_tcp_nodelay(true);
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            return false;
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 500 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return server_->is_running();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    // Waits up to `limit`, or less when the server is stopping; for slow handlers.
    void pause(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, limit, [this] { return stopping_; });
    }

    int port() const { return port_; }
    std::string base(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

  private:
    // Requests to the local servers go straight to 127.0.0.1, never through a proxy.
    static void bypass_proxies() {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
    }

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

} // namespace signin_test
