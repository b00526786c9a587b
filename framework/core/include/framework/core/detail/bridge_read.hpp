// How the command bridge reads a page message's body: the request in the bridge script's own
// shape read where its parts stand, and any body read whole. Published for the bridge's fuzz
// target, which holds the two to the same answer; not for other callers.
#pragma once

#include <framework/base/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace fw::bridge {

// A request's command name, its `args` member (null when it has none) and the first argument
// nested too deep to read.
struct Request {
    std::string name;
    Json args;
    std::optional<std::string> too_deep_arg;
};

// The request as the bridge script writes it, {"key":"KEY","cmd":"NAME","args":ARGS} with this
// launch's key, with only ARGS going through the JSON reader; nullopt for any other body.
std::optional<Request> read_as_scripted(std::string_view body, std::string_view key);

// Any body read whole: nullopt when it does not carry this launch's key (it is dropped without
// an answer), else the request or the text its call is rejected with.
std::optional<std::expected<Request, std::string>> read_whole(std::string_view body,
                                                              std::string_view key);

} // namespace fw::bridge
