// A listening TCP socket for the test servers that speak raw bytes (a raw HTTP server, a CONNECT
// proxy): bound to an IPv4 address, on the port asked for or a free one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace signin_test {

struct Listening {
    int socket = -1;
    int port = 0;
};

// Listens on `address` at `port` (0: a free one); nullopt when that fails.
inline std::optional<Listening> listen_on(const std::string& address, int port = 0) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return std::nullopt;
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof where;
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        ::close(listener);
        return std::nullopt;
    }
    return Listening{listener, ntohs(where.sin_port)};
}

} // namespace signin_test
