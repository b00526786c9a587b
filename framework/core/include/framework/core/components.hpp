// The two components the core itself drives: single instance (a second launch hands over its
// arguments) and window-state memory (the windows' geometry and state kept across launches).
#pragma once

#include <framework/core/app.hpp>

#include <functional>
#include <string>
#include <vector>

namespace fw {

// Thread: main. Register with Builder::component<SingleInstance>.
class SingleInstance {
  public:
    using Callback = std::function<void(AppHandle, std::vector<std::string> argv, std::string cwd)>;
    explicit SingleInstance(Callback callback) : callback_(std::move(callback)) {}
    void second_instance(AppHandle app, std::vector<std::string> argv, std::string cwd) const {
        if (callback_)
            callback_(std::move(app), std::move(argv), std::move(cwd));
    }

  private:
    Callback callback_;
};

// Thread: main. Register with Builder::component<WindowStateMemory>; the state lives in the
// per-application data directory under `file_name`.
struct WindowStateMemory {
    std::string file_name = ".window-state.json";
};

// The arguments the program was launched with (argv[0] first); managed by the core.
struct LaunchArguments {
    std::vector<std::string> argv;
};

} // namespace fw
