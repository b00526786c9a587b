// Carrying out one backend operation on the main thread and waiting for its answer.
#pragma once

#include <framework/core/backend.hpp>

#include <future>
#include <memory>

namespace fw {

// Runs `op` on the backend's main thread and returns its answer: at once when called there,
// otherwise queued and waited for.
template <class Op>
auto call_on_main(const std::shared_ptr<Backend>& backend, Op op) -> decltype(op(*backend)) {
    if (backend->is_main_thread())
        return op(*backend);
    using Result = decltype(op(*backend));
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    backend->post([promise, backend, op] { promise->set_value(op(*backend)); });
    return future.get();
}

} // namespace fw
