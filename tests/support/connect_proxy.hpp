// A local HTTP proxy for tests of clients behind a proxy: it answers a CONNECT by opening the
// tunnel to the named host and relaying bytes both ways, or, for the first one, with a reply the
// test may give (a refusal or a redirect); it records the request lines it read.
#pragma once

#include <arpa/inet.h>
#include <loopback_listener.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace signin_test {

// Thread: created and destroyed on the test's thread; each connection is served on a thread of
// its own (a tunnel lasts as long as the client keeps its connection).
class ConnectProxy {
  public:
    // Tunnels every CONNECT to the host and port it names.
    ConnectProxy() = default;
    // Answers the first CONNECT with `reply` and closes that connection; tunnels the others.
    explicit ConnectProxy(std::string reply) : reply_(std::move(reply)) {}
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;
    ~ConnectProxy() { stop(); }

    // Listens on a free port of 127.0.0.1; false when that fails.
    bool start() {
        auto listening = listen_on("127.0.0.1");
        if (!listening)
            return false;
        listener_ = listening->socket;
        port_ = listening->port;
        acceptor_ = std::thread([this] { accept_all(); });
        return true;
    }

    void stop() {
        stopping_ = true;
        if (acceptor_.joinable())
            acceptor_.join();
        for (auto& connection : connections_)
            connection.join();
        connections_.clear();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

    // "http://127.0.0.1:PORT", as a proxy setting names it.
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request lines read so far, such as "CONNECT 127.0.0.1:4433 HTTP/1.1".
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void accept_all() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            connections_.emplace_back([this, connection] {
                serve(connection);
                ::close(connection);
            });
        }
    }

    void serve(int client) {
        std::string head;
        char piece[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            if (!readable(client))
                return;
            auto got = ::recv(client, piece, sizeof piece, 0);
            if (got <= 0)
                return;
            head.append(piece, static_cast<std::size_t>(got));
        }
        const std::string line = head.substr(0, head.find("\r\n"));
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            first = requests_.empty();
            requests_.push_back(line);
        }
        if (reply_ && first) {
            send_all(client, *reply_);
            ::shutdown(client, SHUT_WR);
            return;
        }
        // "CONNECT 127.0.0.1:PORT HTTP/1.1": only numeric IPv4 targets are needed here.
        auto target = line.substr(line.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        auto colon = target.rfind(':');
        if (!line.starts_with("CONNECT ") || colon == std::string::npos)
            return send_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
        if (server < 0 ||
            ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &where.sin_addr) != 1 ||
            ::connect(server, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            if (server >= 0)
                ::close(server);
            return send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        }
        send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        relay(client, server);
        ::close(server);
    }

    // Copies bytes both ways until either side closes or the proxy stops.
    void relay(int client, int server) {
        char piece[16384];
        while (!stopping_) {
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(both, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (both[i].revents == 0)
                    continue;
                auto got = ::recv(both[i].fd, piece, sizeof piece, 0);
                if (got <= 0)
                    return;
                send_all(both[1 - i].fd, std::string(piece, static_cast<std::size_t>(got)));
            }
        }
    }

    bool readable(int socket) {
        while (!stopping_) {
            pollfd waiting{socket, POLLIN, 0};
            if (::poll(&waiting, 1, 20) > 0)
                return true;
        }
        return false;
    }

    static void send_all(int socket, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            auto wrote = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                return;
            sent += static_cast<std::size_t>(wrote);
        }
    }

    std::optional<std::string> reply_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_; // started and joined by the acceptor's owner
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

} // namespace signin_test
