// Events to the page: the listener registry per web view and delivery by script evaluation.
#include "app_core.hpp"

namespace fw {

void AppCore::add_listener(const std::string& webview, Listener listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_[webview].push_back(std::move(listener));
}

void AppCore::remove_listener(const std::string& webview, std::string_view event, std::int64_t id) {
    std::lock_guard lock(listeners_mutex_);
    auto it = listeners_.find(webview);
    if (it == listeners_.end())
        return;
    std::erase_if(it->second, [&](const Listener& l) { return l.id == id && l.event == event; });
}

void AppCore::clear_listeners(const std::string& webview) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(webview);
}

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
            for (const auto& listener : listeners) {
                if (listener.event != event)
                    continue;
                std::string id = std::to_string(listener.id);
                script += "window.__ORVANE_IPC_DISPATCH__(" + id + ",{\"event\":";
                json::append_string_literal(script, event);
                script += ",\"id\":" + id + ",\"payload\":" + payload_json + "});";
            }
            if (!script.empty())
                scripts.emplace_back(webview, "{" + script + "}void 0");
        }
    }
    if (scripts.empty())
        return {};
    std::weak_ptr<Backend> weak = backend;
    auto deliver = [weak, scripts = std::move(scripts)] {
        auto target_backend = weak.lock();
        if (!target_backend)
            return;
        for (const auto& [webview, script] : scripts)
            (void)target_backend->eval(webview, script);
    };
    if (backend->is_main_thread())
        deliver();
    else
        backend->post(std::move(deliver));
    return {};
}

} // namespace fw
