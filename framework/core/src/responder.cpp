// The responder: one answer per command, whichever thread gives it, and a rejection when the
// last copy goes without one.
#include <framework/core/command.hpp>

#include <atomic>

namespace fw {

struct Responder::State {
    Sink sink;
    std::string command;
    std::atomic<bool> answered{false};

    void answer(Answer a) {
        if (answered.exchange(true))
            return;
        if (sink)
            sink(std::move(a));
    }
    // The last copy is gone: a command that dropped its responder still settles the page's call.
    ~State() {
        try {
            answer(Answer{false, "command " + command + " gave no answer"});
        } catch (...) {
            // Nothing is left to tell: the sink itself failed while the command was unwinding.
        }
    }
};

Responder::Responder(Sink sink, std::string command) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
    state_->command = std::move(command);
}

void Responder::resolve(const Json& value) const {
    if (state_)
        state_->answer(Answer{true, json::dump(value)});
}
void Responder::resolve_raw(std::string json_text) const {
    if (state_)
        state_->answer(Answer{true, std::move(json_text)});
}
void Responder::reject(std::string message) const {
    if (state_)
        state_->answer(Answer{false, std::move(message)});
}
bool Responder::answered() const {
    return state_ && state_->answered.load();
}

} // namespace fw
