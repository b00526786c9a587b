// A raw TCP server (plain or TLS) for HTTP client tests that need answers no HTTP library would
// send, such as a head cut off in the middle, or that must see every connection made to an
// address: it reads each request's head, writes the bytes the test gives, and closes.
#pragma once

#include <loopback_listener.hpp>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace signin_test {

// Thread: created and destroyed on the test's thread; connections are served one after another
// on the server's own thread.
class RawServer {
  public:
    // The bytes to write for a request, given the request's head.
    using Reply = std::function<std::string(const std::string& head)>;

    explicit RawServer(Reply reply) : reply_(std::move(reply)) {}
    // A TLS server with the given certificate and key files.
    RawServer(Reply reply, const std::string& certificate, const std::string& key)
        : reply_(std::move(reply)) {
        tls_.reset(SSL_CTX_new(TLS_server_method()));
        if (tls_ && (SSL_CTX_use_certificate_chain_file(tls_.get(), certificate.c_str()) != 1 ||
                     SSL_CTX_use_PrivateKey_file(tls_.get(), key.c_str(), SSL_FILETYPE_PEM) != 1))
            tls_.reset();
        unusable_ = !tls_;
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;
    ~RawServer() { stop(); }

    // Listens on `address` at `port` (0: a free one); false when that fails.
    bool start(const std::string& address = "127.0.0.1", int port = 0) {
        if (unusable_)
            return false;
        auto listening = listen_on(address, port);
        if (!listening)
            return false;
        listener_ = listening->socket;
        port_ = listening->port;
        address_ = address;
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    void stop() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

    int port() const { return port_; }
    std::string base(const std::string& scheme = "http") const {
        return scheme + "://" + address_ + ":" + std::to_string(port_);
    }
    // Connections accepted so far.
    int connections() const { return connections_; }
    // The heads of the requests read so far.
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }

  private:
    struct CtxFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    void serve() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            ++connections_;
            answer(connection);
            ::close(connection);
        }
    }

    void answer(int connection) {
        timeval limit{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::unique_ptr<SSL, SslFree> ssl;
        if (tls_) {
            ssl.reset(SSL_new(tls_.get()));
            SSL_set_fd(ssl.get(), connection);
            if (SSL_accept(ssl.get()) != 1)
                return;
        }
        auto receive = [&](char* into, int size) {
            return ssl ? SSL_read(ssl.get(), into, size)
                       : static_cast<int>(::recv(connection, into, size, 0));
        };
        std::string head;
        char piece[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int got = receive(piece, sizeof piece);
            if (got <= 0)
                return;
            head.append(piece, static_cast<std::size_t>(got));
        }
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
        }
        std::string reply = reply_(head);
        if (ssl) {
            SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl.get());
        } else {
            (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        // The client sees the end of the answer, not a reset, whatever it still sends.
        ::shutdown(connection, SHUT_WR);
        while (receive(piece, sizeof piece) > 0) {
        }
    }

    Reply reply_;
    std::unique_ptr<SSL_CTX, CtxFree> tls_;
    bool unusable_ = false; // the TLS certificate or key could not be loaded
    int listener_ = -1;
    int port_ = 0;
    std::string address_;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> connections_ = 0;
    std::mutex mutex_;
    std::vector<std::string> heads_;
};

} // namespace signin_test
