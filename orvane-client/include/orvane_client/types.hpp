// The records of the service's HTTP interface and how they are read from JSON.
#pragma once

#include <framework/base/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace orvane_client::types {

struct User {
    std::string id;
    std::string email;
    std::string name;
    std::string role;
    std::optional<std::string> title;
    std::optional<std::string> avatar_url;

    // An object (or the array of its values in field order); other members are ignored.
    static std::expected<User, std::string> read(const fw::Json& value);
};

struct Workspace {
    std::string id;
    std::string name;
    std::optional<std::string> kind;

    static std::expected<Workspace, std::string> read(const fw::Json& value);
};

// The answer of a successful sign-in code exchange. Plain values, held by whoever reads them.
struct Session {
    std::string token;
    User user;
    Workspace workspace;

    static std::expected<Session, std::string> read(const fw::Json& value);
};

// The error body that an answer outside 2xx may carry; both members may be absent or null.
struct ErrorBody {
    std::optional<std::string> error;
    std::optional<std::string> code;

    static std::expected<ErrorBody, std::string> read(const fw::Json& value);
};

} // namespace orvane_client::types
