// Window and menu-item handles: each operation is carried out on the main thread.
#include "main_thread_call.hpp"

#include <framework/core/backend.hpp>
#include <framework/core/menu.hpp>
#include <framework/core/window.hpp>

namespace fw {
namespace {

// The one error of every handle here, window or menu item, once the backend is destroyed.
const std::string GONE = "the window is gone";

// Runs `op` on the main thread of the backend, while it exists, and waits for its answer.
template <class Result, class Op> Result on_main(const std::weak_ptr<Backend>& weak, Op op) {
    // Held for the whole call, so the backend stays alive while op runs or is waited for.
    auto backend = weak.lock();
    if (!backend)
        return std::unexpected(GONE);
    // Off the main thread the caller blocks until the main thread has run op.
    return call_on_main(backend, op);
}

using Done = std::expected<void, std::string>;
using Flag = std::expected<bool, std::string>;

} // namespace

// Only a weak backend and a label are kept: a copy of the handle does not keep the backend alive,
// and the label is resolved by the backend at each call.
Window::Window(std::weak_ptr<Backend> backend, std::string label)
    : backend_(std::move(backend)), label_(std::move(label)) {}

Done Window::show() const {
    // The label is copied into the lambda, which may run on the main thread rather than the
    // caller's.
    return on_main<Done>(backend_, [l = label_](Backend& b) { return b.show(l); });
}
Done Window::hide() const {
    return on_main<Done>(backend_, [l = label_](Backend& b) { return b.hide(l); });
}
Done Window::unminimize() const {
    return on_main<Done>(backend_, [l = label_](Backend& b) { return b.unminimize(l); });
}
Done Window::set_focus() const {
    return on_main<Done>(backend_, [l = label_](Backend& b) { return b.set_focus(l); });
}
Flag Window::is_fullscreen() const {
    // The backend's own answer for the label comes back unchanged; GONE only when the backend
    // itself is destroyed.
    return on_main<Flag>(backend_, [l = label_](Backend& b) { return b.is_fullscreen(l); });
}
Done Window::set_fullscreen(bool on) const {
    return on_main<Done>(backend_,
                         [l = label_, on](Backend& b) { return b.set_fullscreen(l, on); });
}
Flag Window::is_visible() const {
    return on_main<Flag>(backend_, [l = label_](Backend& b) { return b.is_visible(l); });
}
Flag Window::is_focused() const {
    return on_main<Flag>(backend_, [l = label_](Backend& b) { return b.is_focused(l); });
}
Done Window::eval(std::string script) const {
    // Unlike event delivery in the core, this waits for the evaluation and returns its result.
    return on_main<Done>(backend_,
                         [l = label_, s = std::move(script)](Backend& b) { return b.eval(l, s); });
}
Done Window::set_zoom(double factor) const {
    return on_main<Done>(backend_,
                         [l = label_, factor](Backend& b) { return b.set_zoom(l, factor); });
}
Done Window::navigate(std::string url) const {
    return on_main<Done>(backend_,
                         [l = label_, u = std::move(url)](Backend& b) { return b.navigate(l, u); });
}
Done Window::reload() const {
    return on_main<Done>(backend_, [l = label_](Backend& b) { return b.reload(l); });
}
Done Window::paste_as_plain_text() const {
    return on_main<Done>(backend_, [l = label_](Backend& b) { return b.paste_as_plain_text(l); });
}
Done Window::set_icon(const Bytes& png) const {
    // The icon bytes are copied into the lambda for each call.
    return on_main<Done>(backend_, [l = label_, png](Backend& b) { return b.set_icon(l, png); });
}

MenuItemHandle::MenuItemHandle(std::weak_ptr<Backend> backend, std::string id)
    : backend_(std::move(backend)), id_(std::move(id)) {}

// Menu changes from other threads are queued for the main thread without waiting for it: a
// background task never blocks on the user interface.
Done MenuItemHandle::set_enabled(bool enabled) const {
    auto backend = backend_.lock();
    if (!backend)
        return std::unexpected(GONE);
    // On the main thread the backend's answer comes back directly.
    if (backend->is_main_thread())
        return backend->set_item_enabled(id_, enabled);
    // Off it, the change is queued and success returned at once; the backend's later answer is
    // discarded, so a failure is never reported. The job keeps a strong backend pointer until it
    // runs.
    backend->post([backend, i = id_, enabled] { (void)backend->set_item_enabled(i, enabled); });
    return {};
}
Done MenuItemHandle::set_checked(bool checked) const {
    auto backend = backend_.lock();
    if (!backend)
        return std::unexpected(GONE);
    if (backend->is_main_thread())
        return backend->set_item_checked(id_, checked);
    backend->post([backend, i = id_, checked] { (void)backend->set_item_checked(i, checked); });
    return {};
}
Flag MenuItemHandle::is_checked() const {
    // Reads, unlike the two setters, wait for the main thread because the caller needs the answer.
    return on_main<Flag>(backend_, [i = id_](Backend& b) { return b.is_item_checked(i); });
}
Flag MenuItemHandle::is_enabled() const {
    return on_main<Flag>(backend_, [i = id_](Backend& b) { return b.is_item_enabled(i); });
}

} // namespace fw
