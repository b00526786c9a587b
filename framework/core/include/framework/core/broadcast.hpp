// Broadcast notifications between programs of one user: a named notice without payload, sent as
// a D-Bus session-bus signal to every subscriber. The component interface, the subscription
// handle and the rule that maps a notice's name to its signal.
#pragma once

#include <cctype>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace fw {

// The D-Bus signal that carries the notice `name`: the last dot-separated element is the
// member, the rest the interface, and the object path mirrors the interface. Characters that
// D-Bus does not allow become "_", so any reverse-DNS name maps to one signal. Programs that
// only listen (without this library) use the same rule.
struct BroadcastAddress {
    std::string path;
    std::string interface_name;
    std::string member;
};

inline std::string broadcast_element(std::string_view element) {
    std::string out;
    for (char c : element)
        out += (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') ? c : '_';
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out.front())) != 0)
        out.insert(out.begin(), '_');
    return out;
}

// Fails for a name without a dot: it has no interface part.
inline std::expected<BroadcastAddress, std::string> broadcast_address(std::string_view name) {
    const auto last_dot = name.rfind('.');
    if (last_dot == std::string_view::npos || last_dot == 0)
        return std::unexpected("cannot broadcast \"" + std::string(name) +
                               "\": the name needs an interface part and a member");
    BroadcastAddress address;
    address.member = broadcast_element(name.substr(last_dot + 1));
    std::string_view rest = name.substr(0, last_dot);
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        const auto element = broadcast_element(rest.substr(0, dot));
        address.interface_name += (address.interface_name.empty() ? "" : ".") + element;
        address.path += "/" + element;
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    if (address.interface_name.find('.') == std::string::npos) {
        // D-Bus interface names need two elements.
        address.interface_name = "_." + address.interface_name;
        address.path = "/_" + address.path;
    }
    return address;
}

// Ends a subscription when destroyed. Thread: the subscriber's.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (auto cancel = std::exchange(cancel_, {}))
            cancel();
    }

  private:
    std::function<void()> cancel_;
};

// Thread: any.
class Broadcast {
  public:
    virtual ~Broadcast() = default;
    // Sends the notice `name` to every subscriber, without waiting for any of them.
    virtual std::expected<void, std::string> post(std::string_view name) = 0;
    // Calls `on_notice` each time `name` arrives, on the main context of the calling thread,
    // until the subscription is destroyed.
    virtual std::expected<Subscription, std::string> subscribe(std::string_view name,
                                                               std::function<void()> on_notice) = 0;
};

} // namespace fw
