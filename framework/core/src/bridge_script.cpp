// The script that gives the top frame its only way to the shell: window.__ORVANE_IPC__.
#include "app_core.hpp"

#include <framework/base/ascii.hpp>

#include <array>
#include <cstdio>
#include <random>

namespace fw {

// Fills 24 bytes, each the low eight bits of one random_device draw, and hex-encodes them. Every
// call gives a new key, so the key has to be made once and shared by bridge_script and the request
// check.
std::string make_bridge_key() {
    std::array<std::uint8_t, 24> bytes{};
    std::random_device device;
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(device());
    return ascii::hex_lower(bytes);
}

// Inside the script, a second injection returns early, so the first definitions stay. Both globals
// are non-writable and non-configurable. listen registers its handler id locally before asking the
// shell, and removes the id again if the request is refused.
std::string bridge_script(std::string_view key) {
    // The key lives only in this closure. The message handler is taken before any page script
    // runs, so replacing window.webkit later changes nothing.
    std::string script = R"JS((function () {
  if (window.__ORVANE_IPC__) return;
  const key = KEY;
  const channel = window.webkit.messageHandlers.orvane;
  const post = channel.postMessage.bind(channel);
  const rejected = Promise.reject.bind(Promise);
  const handlers = new Map();
  let nextHandler = 1;
  // The answer's promise is the message's own: no promise of ours wraps it.
  function answered(text) {
    try { return JSON.parse(text); } catch (error) { throw String(error); }
  }
  function refused(error) {
    throw error && error.message !== undefined ? error.message : String(error);
  }
  function invoke(cmd, args) {
    try {
      const body =
        JSON.stringify({ key: key, cmd: String(cmd), args: args === undefined ? {} : args });
      return post(body).then(answered, refused);
    } catch (error) {
      return rejected(String(error));
    }
  }
  function listen(event, handler) {
    const id = nextHandler++;
    handlers.set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () { return id; },
      function (error) { handlers.delete(id); throw error; });
  }
  function unlisten(event, id) {
    handlers.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }
  function dispatch(id, message) {
    const handler = handlers.get(id);
    if (handler) { try { handler(message); } catch (error) { console.error(error); } }
  }
  Object.defineProperty(window, "__ORVANE_IPC__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten }),
    writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__ORVANE_IPC_DISPATCH__", {
    value: Object.freeze(dispatch), writable: false, configurable: false, enumerable: false });
})();)JS";
    // The key goes in as a JSON string literal, so it becomes a quoted, escaped JavaScript string.
    std::string literal;
    json::append_string_literal(literal, key);
    // Replaces only the first "KEY" in the template, so the placeholder must stay that template's
    // first uppercase "KEY".
    script.replace(script.find("KEY"), 3, literal);
    return script;
}

} // namespace fw
