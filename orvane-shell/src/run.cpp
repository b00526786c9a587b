// The run loop's events: reopen brings the main window forward, closing it hides it (after it
// has left full screen), and focus_main for everyone who must show the window.
#include <orvane_shell/shell.hpp>

#include <chrono>
#include <system_error>
#include <thread>

namespace orvane_shell {
namespace {

// Waits off the main thread until the window has left full screen, then hides it.
void hide_after_fullscreen(fw::Window window) {
    using namespace std::chrono_literals;
    for (int poll = 0; poll < 40; ++poll) {
        std::this_thread::sleep_for(50ms);
        auto fullscreen = window.is_fullscreen();
        if (!fullscreen || !*fullscreen)
            break;
    }
    std::this_thread::sleep_for(750ms);
    (void)window.hide();
}

void close_main(const fw::AppHandle& app, fw::RunEvent& event) {
    event.prevent_close();
    auto window = app.window(MAIN_LABEL);
    if (!window)
        return;
    auto fullscreen = window->is_fullscreen();
    if (fullscreen && *fullscreen) {
        (void)window->set_fullscreen(false);
        try {
            std::thread(hide_after_fullscreen, *window).detach();
        } catch (const std::system_error&) {
            fw::fatal("failed to spawn thread");
        }
        return;
    }
    (void)window->hide();
}

} // namespace

void focus_main(const fw::AppHandle& app) {
    auto window = app.window(MAIN_LABEL);
    if (!window)
        return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void on_run_event(fw::AppHandle app, fw::RunEvent& event) {
    switch (event.kind) {
    case fw::RunEvent::Kind::Reopen:
        focus_main(app);
        break;
    case fw::RunEvent::Kind::CloseRequested:
        if (event.window_label == MAIN_LABEL)
            close_main(app, event);
        break;
    default:
        break;
    }
}

} // namespace orvane_shell
