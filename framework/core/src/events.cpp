// Events to the page: the listener registry per web view and delivery by script evaluation.
#include "app_core.hpp"

#include <algorithm>

namespace fw {

namespace {

// The page's call of one listener's handler.
void append_dispatch(std::string& script, std::string_view event, const Listener& listener,
                     std::string_view payload_json) {
    // The id is written twice, as the dispatch function's first argument and as the event object's
    // "id"; for id 7, event ready and payload {"a":1} this appends
    // `(7,{"event":"ready","id":7,"payload":{"a":1}});` after the function name.
    std::string id = std::to_string(listener.id);
    script += "window.__ORVANE_IPC_DISPATCH__(" + id + ",{\"event\":";
    // Only the event name is written as a string literal; payload_json goes in unchanged, so
    // callers must pass JSON text.
    json::append_string_literal(script, event);
    script.append(",\"id\":").append(id).append(",\"payload\":").append(payload_json).append("});");
}

} // namespace

// Registers the listener and, when a payload was held for this page and event, hands it to this
// listener alone.
void AppCore::add_listener(const std::string& webview, Listener listener) {
    std::optional<std::string> held;
    {
        std::lock_guard lock(listeners_mutex_);
        if (auto page = held_.find(webview); page != held_.end()) {
            if (auto event = page->second.find(listener.event); event != page->second.end()) {
                // Taken out under the lock, so only the first listener added for that event ever
                // receives the held payload.
                held = std::move(event->second);
                page->second.erase(event);
            }
        }
        // Duplicates are not checked: the same event and id added twice are called twice per emit.
        listeners_[webview].push_back(listener);
    }
    // Delivery happens after the lock is released.
    if (!held)
        return;
    // The block wrapped by braces and the trailing `void 0` make the script's final value
    // undefined, not the handler's return.
    std::string script = "{";
    append_dispatch(script, listener.event, listener, *held);
    deliver({{webview, script + "}void 0"}});
}

void AppCore::remove_listener(const std::string& webview, std::string_view event, std::int64_t id) {
    std::lock_guard lock(listeners_mutex_);
    auto it = listeners_.find(webview);
    if (it == listeners_.end())
        return;
    // Only entries matching both id and event go; a web view left with no listeners stays in the
    // map, and an unknown web view is a no-op.
    std::erase_if(it->second, [&](const Listener& l) { return l.id == id && l.event == event; });
}

void AppCore::clear_listeners(const std::string& webview) {
    std::lock_guard lock(listeners_mutex_);
    // Held payloads for this web view are left in held_.
    listeners_.erase(webview);
}

// A null target reaches every web view. The result is always success, even when no listener
// matched.
std::expected<void, std::string> AppCore::emit(std::string_view event, std::string payload_json,
                                               std::optional<std::string_view> target) {
    // One script per web view that calls every handler listening to the event.
    std::vector<std::pair<std::string, std::string>> scripts;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& [webview, listeners] : listeners_) {
            if (target && webview != *target)
                continue;
            std::string script;
            for (const auto& listener : listeners)
                if (listener.event == event)
                    append_dispatch(script, event, listener, payload_json);
            // Web views with no listener for the event get no script.
            if (!script.empty())
                scripts.emplace_back(webview, "{" + script + "}void 0");
        }
    }
    deliver(std::move(scripts));
    return {};
}

// Holds the payload when the target has no listener for the event; a later hold replaces an
// earlier one, so held 1 then 2 delivers only 2.
std::expected<void, std::string>
AppCore::emit_or_hold(std::string_view target, std::string_view event, std::string payload_json) {
    {
        std::lock_guard lock(listeners_mutex_);
        auto page = listeners_.find(target);
        bool heard =
            page != listeners_.end() &&
            std::ranges::any_of(page->second, [&](const Listener& l) { return l.event == event; });
        if (!heard) {
            auto& held = held_[std::string(target)];
            held.insert_or_assign(std::string(event), std::move(payload_json));
            return {};
        }
    }
    // The lock is dropped before emit takes it again; a listener removed in between gets nothing
    // and the payload is not held.
    return emit(event, std::move(payload_json), target);
}

void AppCore::deliver(std::vector<std::pair<std::string, std::string>> scripts) {
    if (scripts.empty())
        return;
    // A weak pointer, so a queued job does not keep the backend alive; if it is gone by then, the
    // scripts are dropped.
    std::weak_ptr<Backend> weak = backend;
    auto run = [weak, scripts = std::move(scripts)] {
        auto target_backend = weak.lock();
        if (!target_backend)
            return;
        // Each eval result is discarded, so one web view's failure does not stop the rest.
        for (const auto& [webview, script] : scripts)
            (void)target_backend->eval(webview, script);
    };
    // Off the main thread this only queues the work: the caller returns before any script runs.
    if (backend->is_main_thread())
        run();
    else
        backend->post(std::move(run));
}

} // namespace fw
