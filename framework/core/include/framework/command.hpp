// A command from the page as handlers see it, and the responder that answers it exactly once.
#pragma once

#include "framework/app_handle.hpp"
#include "framework/json.hpp"

#include <functional>
#include <memory>
#include <string>

namespace fw {

// The page's answer: a JSON text to resolve with, or an error text to reject with.
struct Answer {
    bool ok = false;
    std::string text;
};

// Thread: any. Copies share one answer; only the first resolve/reject reaches the page.
class Responder {
  public:
    using Sink = std::function<void(Answer)>;
    Responder() = default;
    explicit Responder(Sink sink);

    void resolve(const Json& value) const;
    // `json_text` must be valid JSON; it reaches the page verbatim.
    void resolve_raw(std::string json_text) const;
    void reject(std::string message) const;
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// One command on its way to a handler. `name` is the whole name for plain commands and the
// short name for plugin commands.
struct Invoke {
    std::string name;
    Json args; // always an object; a page that sends anything else is answered before this
    std::string window_label;
    std::string webview_label;
    Responder responder;
    AppHandle app;
};

// A command handler answers true when it served the command (it then answers through the
// responder, now or later) and false when the name is not its own.
using CommandHandler = std::function<bool(Invoke&)>;

} // namespace fw
