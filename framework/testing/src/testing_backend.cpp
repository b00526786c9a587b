// The headless test backend.
#include <framework/testing/testing_backend.hpp>

#include <algorithm>
#include <chrono>

namespace fw::testing {
namespace {
// A headless backend for tests. It records windows, menu state and their operations in public maps
// instead of showing anything. Work handed to post is queued under queue_mutex_ and runs only when
// the test calls pump or pump_until on its own thread. The fire_ methods simulate web view events
// by calling the callbacks in each window's config, or the host for page commits.
// send_page_message sends a page request to the host and pumps until the answer arrives. host_ is
// dereferenced unchecked by run and send_page_message, so it must be set before either is called.
std::unexpected<std::string> no_window(const std::string& label) {
    return std::unexpected("window " + label + " not found");
}
std::unexpected<std::string> failing_window() {
    return std::unexpected(std::string("window operation failed"));
}
} // namespace

// Records the id of the thread that constructed the backend.
TestingBackend::TestingBackend() : main_(std::this_thread::get_id()) {}

// Ignores its arguments, reports readiness once and returns at once; there is no event loop.
int TestingBackend::run(const std::vector<std::string>&) {
    host_->on_ready();
    return 0;
}

// Clears the host and calls drop_callbacks on every recorded window's config. After this,
// fire_page_commit reaches nothing.
void TestingBackend::detach_host() {
    host_ = nullptr;
    for (auto& [label, window] : windows)
        window.config.drop_callbacks();
}

// Only stores the status; nothing stops running.
void TestingBackend::quit(int status) {
    quit_status = status;
}

void TestingBackend::post(std::function<void()> work) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(work));
    }
    // Waiters are notified after the lock is released, so a woken pump_until can take the lock at
    // once.
    queue_ready_.notify_all();
}

// Runs queued tasks on the calling thread until the queue is empty and returns how many ran. The
// lock is released while each task runs, so a task may post more work, and this same call runs it
// too.
std::size_t TestingBackend::pump() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty())
                return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

// Pumps until done() answers true or the timeout passes, and then returns done()'s last answer.
// With a 12 ms timeout and nothing posted, it looks at about 5 ms, 10 ms and 12 ms. With a zero
// timeout, it pumps once and returns at the first check.
bool TestingBackend::pump_until(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        pump();
        if (done())
            return true;
        // What is awaited may change on another thread without posting here: look again
        // every few milliseconds, not only when work arrives.
        const auto wake =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        std::unique_lock lock(queue_mutex_);
        // A true result means work arrived, so the loop pumps again. A false result means the 5 ms
        // slice or the deadline ran out.
        if (queue_ready_.wait_until(lock, wake, [&] { return !queue_.empty(); }))
            continue;
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
    }
    return true;
}

// The pointer refers to the entry inside windows and stays valid while that entry remains.
RecordedWindow* TestingBackend::find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
}

std::expected<void, std::string> TestingBackend::create_window(WindowConfig config) {
    // fail_create_window fails only the next call, because it is reset here.
    if (fail_create_window) {
        auto error = *fail_create_window;
        fail_create_window.reset();
        return std::unexpected(error);
    }
    // A duplicate label is refused before anything is recorded.
    if (windows.contains(config.label))
        return std::unexpected("a window labelled " + config.label + " exists");
    RecordedWindow window;
    window.url = "app://localhost/" + config.entry;
    // The label is copied before config is moved from.
    auto label = config.label;
    window.config = std::move(config);
    windows.emplace(label, std::move(window));
    window_order.push_back(label);
    return {};
}

std::vector<std::string> TestingBackend::window_labels() const {
    return window_order;
}

// Each window method first checks its label: an unknown label returns "not found", and a window
// marked failing returns the failure. In both cases the state is left untouched and nothing is
// recorded.
#define WITH_WINDOW(label)                                                                         \
    RecordedWindow* w = find(label);                                                               \
    if (w == nullptr)                                                                              \
        return no_window(label);                                                                   \
    if (w->failing)                                                                                \
        return failing_window();

std::expected<void, std::string> TestingBackend::show(const std::string& label) {
    WITH_WINDOW(label)
    w->visible = true;
    w->operations.push_back("show");
    return {};
}
std::expected<void, std::string> TestingBackend::hide(const std::string& label) {
    WITH_WINDOW(label)
    w->visible = false;
    // A hidden window also loses focus.
    w->focused = false;
    w->operations.push_back("hide");
    return {};
}
std::expected<void, std::string> TestingBackend::unminimize(const std::string& label) {
    WITH_WINDOW(label)
    w->minimized = false;
    w->operations.push_back("unminimize");
    return {};
}
std::expected<void, std::string> TestingBackend::set_focus(const std::string& label) {
    WITH_WINDOW(label)
    w->focused = true;
    w->operations.push_back("focus");
    return {};
}
std::expected<bool, std::string> TestingBackend::is_fullscreen(const std::string& label) {
    WITH_WINDOW(label)
    return w->fullscreen;
}
std::expected<void, std::string> TestingBackend::set_fullscreen(const std::string& label, bool on) {
    WITH_WINDOW(label)
    w->fullscreen = on;
    w->operations.push_back(on ? "fullscreen:on" : "fullscreen:off");
    return {};
}
std::expected<bool, std::string> TestingBackend::is_visible(const std::string& label) {
    WITH_WINDOW(label)
    return w->visible;
}
std::expected<bool, std::string> TestingBackend::is_focused(const std::string& label) {
    WITH_WINDOW(label)
    return w->focused;
}
// Only records the script; it leaves operations unchanged.
std::expected<void, std::string> TestingBackend::eval(const std::string& label,
                                                      const std::string& script) {
    WITH_WINDOW(label)
    w->evals.push_back(script);
    return {};
}
std::expected<void, std::string> TestingBackend::set_zoom(const std::string& label, double factor) {
    WITH_WINDOW(label)
    w->zoom = factor;
    w->operations.push_back("zoom");
    return {};
}
std::expected<void, std::string> TestingBackend::navigate(const std::string& label,
                                                          const std::string& url) {
    WITH_WINDOW(label)
    w->navigations.push_back(url);
    w->url = url;
    return {};
}
std::expected<void, std::string> TestingBackend::reload(const std::string& label) {
    WITH_WINDOW(label)
    ++w->reloads;
    return {};
}
std::expected<void, std::string> TestingBackend::paste_as_plain_text(const std::string& label) {
    WITH_WINDOW(label)
    ++w->plain_text_pastes;
    return {};
}
std::expected<void, std::string> TestingBackend::set_icon(const std::string& label,
                                                          const Bytes& png) {
    WITH_WINDOW(label)
    w->icon = png;
    w->operations.push_back("icon");
    return {};
}

#undef WITH_WINDOW

namespace {
// Flattens every item and check item, however deeply nested in submenus, into one map by id. A
// later entry with the same id overwrites an earlier one. Plain items are marked not checkable,
// and entries of any other kind record nothing.
void record_items(const std::vector<MenuEntry>& entries,
                  std::map<std::string, RecordedMenuItem>& items) {
    for (const auto& entry : entries) {
        if (auto item = std::get_if<MenuItem>(&entry))
            items[item->id] = {item->enabled, false, false};
        if (auto check = std::get_if<CheckItem>(&entry))
            items[check->id] = {check->enabled, check->checked, true};
        if (auto sub = std::get_if<Submenu>(&entry))
            record_items(sub->entries, items);
    }
}
} // namespace

// Rebuilds the item map from scratch, so states set earlier with set_item_enabled or
// set_item_checked are lost.
std::expected<void, std::string> TestingBackend::set_menu(const Menu& m) {
    menu = m;
    menu_items.clear();
    for (const auto& submenu : menu.submenus)
        record_items(submenu.entries, menu_items);
    return {};
}

std::expected<void, std::string> TestingBackend::set_item_enabled(const std::string& id,
                                                                  bool enabled) {
    auto it = menu_items.find(id);
    if (it == menu_items.end())
        return std::unexpected("menu item " + id + " not found");
    it->second.enabled = enabled;
    return {};
}
std::expected<void, std::string> TestingBackend::set_item_checked(const std::string& id,
                                                                  bool checked) {
    auto it = menu_items.find(id);
    // A plain item is refused with the same message as a missing one.
    if (it == menu_items.end() || !it->second.checkable)
        return std::unexpected("check item " + id + " not found");
    it->second.checked = checked;
    return {};
}
std::expected<bool, std::string> TestingBackend::is_item_checked(const std::string& id) {
    auto it = menu_items.find(id);
    if (it == menu_items.end() || !it->second.checkable)
        return std::unexpected("check item " + id + " not found");
    return it->second.checked;
}
std::expected<bool, std::string> TestingBackend::is_item_enabled(const std::string& id) {
    auto it = menu_items.find(id);
    if (it == menu_items.end())
        return std::unexpected("menu item " + id + " not found");
    return it->second.enabled;
}

std::optional<Answer> TestingBackend::send_page_message(const std::string& label,
                                                        const std::string& page_url,
                                                        const std::string& body,
                                                        std::chrono::milliseconds timeout) {
    // The answer lives in shared storage, so a reply that arrives after the timeout writes to
    // storage that still exists rather than to a dead local.
    auto answer = std::make_shared<std::optional<Answer>>();
    host_->on_page_message(label, page_url, body, [answer](Answer a) { *answer = std::move(a); });
    pump_until([&] { return answer->has_value(); }, timeout);
    // Holds no value when no answer came within the timeout.
    return *answer;
}

// Extracts the string literal that follows `const key = "` in the bridge script. For example,
// `const key = "abc";` gives "abc". The result is empty when the marker is absent; with no closing
// quote, it is the rest of the script.
std::string TestingBackend::bridge_key() const {
    auto start = bridge_script.find("const key = \"");
    if (start == std::string::npos)
        return {};
    // Skips the 13 characters of the marker itself.
    start += 13;
    return bridge_script.substr(start, bridge_script.find('"', start) - start);
}

std::string TestingBackend::request_body(const std::string& cmd, const Json& args) const {
    return json::dump(Json{{"key", bridge_key()}, {"cmd", cmd}, {"args", args}});
}

bool TestingBackend::fire_navigation(const std::string& label, const std::string& url) {
    auto* w = find(label);
    // Returns false when the window or its callback is missing; otherwise it returns the
    // callback's answer.
    return w != nullptr && w->config.on_navigation && w->config.on_navigation(url);
}
void TestingBackend::fire_new_window(const std::string& label, const std::string& url) {
    if (auto* w = find(label); w != nullptr && w->config.on_new_window)
        w->config.on_new_window(url);
}
void TestingBackend::fire_page_load(const std::string& label, const std::string& url,
                                    PageLoadStage stage) {
    if (auto* w = find(label); w != nullptr && w->config.on_page_load)
        w->config.on_page_load(url, stage);
}
// Goes to the host, not to the window's config, and needs both the window and the host to exist.
void TestingBackend::fire_page_commit(const std::string& label) {
    if (find(label) != nullptr && host_ != nullptr)
        host_->on_page_committed(label);
}
bool TestingBackend::fire_download(const std::string& label, DownloadEvent& event) {
    auto* w = find(label);
    // The event is passed by reference, so the callback may change it.
    return w != nullptr && w->config.on_download && w->config.on_download(event);
}

} // namespace fw::testing
