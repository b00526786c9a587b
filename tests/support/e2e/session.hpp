// One end-to-end fixture: a private desktop, the control server and the program under test.
// Usage: auto session = e2e::Session::start(); session->launch(program); session->page().run(js).
#pragma once

#include "control_server.hpp"
#include "desktop.hpp"
#include "process.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// Thread: the test's. Ends the program, then the desktop, when destroyed.
class Session {
  public:
    static std::expected<std::unique_ptr<Session>, std::string>
    start(bool with_window_manager = true);
    ~Session();

    Desktop& desktop() { return *desktop_; }
    ControlServer& page() { return server_; }

    // Starts `program` in the session with ORVANE_API pointing at the control server and, unless
    // `allow_updates`, ORVANE_NO_APP_UPDATE and ORVANE_NO_WEB_UPDATE set. `env` entries ("K=V")
    // are added last. Waits for the test page to report ready when `wait_ready`.
    std::expected<void, std::string> launch(const std::filesystem::path& program,
                                            const std::vector<std::string>& env = {},
                                            const std::vector<std::string>& args = {},
                                            bool wait_ready = true, bool allow_updates = false);
    // The environment `launch` gives the program: the session's, ORVANE_API and the update
    // switches, then `env`.
    std::vector<std::string> program_environment(const std::vector<std::string>& env = {},
                                                 bool allow_updates = false) const;
    // Runs the program a second time with the same environment and `args`; waits for its end.
    std::expected<RunResult, std::string> second_launch(const std::vector<std::string>& args = {},
                                                        std::chrono::milliseconds timeout = 20s);
    // The exit status once the program ended within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running() { return program_.running(); }
    // The process ID of the program last launched (-1 before the first launch).
    int program_pid() const { return program_.pid(); }
    void stop() { program_.terminate(); }
    // Standard error of the program so far (all its launches in this session).
    std::string stderr_text() const;
    // A picture of the whole display (ImageMagick's import).
    std::expected<void, std::string> screenshot(const std::filesystem::path& file);
    // Starts the session's Secret Service (gnome-keyring), unlocked with a password that exists
    // only for tests; the caller waits until it answers.
    std::expected<ChildProcess, std::string> start_keyring() const;

  private:
    Session() = default;
    std::unique_ptr<Desktop> desktop_;
    ControlServer server_;
    ChildProcess program_;
    std::filesystem::path program_path_;
    std::vector<std::string> env_;
};

} // namespace e2e
