// A helper program of the cache tests, started with a pipe to its standard input and one from
// its standard output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace cache_test {

struct PipedChild {
    pid_t pid = 0;
    int to = -1;   // its standard input
    int from = -1; // its standard output
};

// Starts `argv` (the program first); throws when it cannot. Every pipe end is closed on exec,
// so that a child started later holds none of this one's pipes open.
inline PipedChild start_piped(std::vector<std::string> argv) {
    int to[2];
    int from[2];
    if (pipe2(to, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(from, O_CLOEXEC) != 0) {
        close(to[0]);
        close(to[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    PipedChild child;
    const int spawned =
        posix_spawn(&child.pid, argv.front().c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]);
    close(from[1]);
    if (spawned != 0) {
        close(to[1]);
        close(from[0]);
        throw std::runtime_error("cannot start " + argv.front());
    }
    child.to = to[1];
    child.from = from[0];
    return child;
}

} // namespace cache_test
