// The responder: one answer per command, whichever thread gives it.
#include "framework/command.hpp"

#include <atomic>

namespace fw {

struct Responder::State {
    Sink sink;
    std::atomic<bool> answered{false};
    void answer(Answer a) {
        if (answered.exchange(true))
            return;
        if (sink)
            sink(std::move(a));
    }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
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
