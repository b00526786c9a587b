// The command table's lookup and answers, and the one wording of missing managed state.
#include <framework/core/command.hpp>

namespace fw {

// For example, field "db" and command "save" give "state not managed for field `db` on command
// `save`".
std::string state_not_managed(std::string_view field, std::string_view command) {
    std::string message = "state not managed for field `";
    message.append(field).append("` on command `").append(command).append("`");
    return message;
}

// Callable only on an rvalue, so raw text is moved out. Raw JSON goes through resolve_raw as
// already-serialized text, while any other value goes through resolve.
void Output::answer(const Responder& responder) && {
    if (auto* raw = std::get_if<RawJson>(&value_))
        responder.resolve_raw(std::move(raw->text));
    else
        responder.resolve(std::get<Json>(value_));
}

// A linear scan: with duplicate names the earliest command wins.
const Command* CommandTable::find(std::string_view name) const {
    for (const auto& command : commands_)
        if (command.name == name)
            return &command;
    return nullptr;
}

// The views point at the table's own names and are valid only while those commands exist
// unchanged.
std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> out;
    out.reserve(commands_.size());
    for (const auto& command : commands_)
        out.push_back(command.name);
    return out;
}

// False means only that the name is unknown, which the bridge's dispatch turns into "Command … not
// found". Otherwise the command is served inside firewall, and firewall's result is returned.
bool CommandTable::operator()(Invoke& invoke) const {
    const Command* command = find(invoke.name);
    if (command == nullptr)
        return false;
    return firewall(invoke, [&] {
        command->serve(invoke);
        return true;
    });
}

} // namespace fw
