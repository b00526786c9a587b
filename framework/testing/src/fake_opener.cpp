// The recording fake of the URL opener.
#include <framework/testing/fake_opener.hpp>

namespace fw::testing {

// Records URLs opened and files revealed, for tests. Only open_url can be made to fail: while
// fail_open_with holds a message, it returns that message and records nothing. reveal always
// records and always reports success, after its lock is released.
std::expected<void, std::string> FakeOpener::open_url(std::string_view url) {
    std::lock_guard lock(mutex_);
    if (open_failure_)
        return std::unexpected(*open_failure_);
    opened_.emplace_back(url);
    return {};
}

void FakeOpener::reveal(const std::filesystem::path& file, RevealDone done) {
    {
        std::lock_guard lock(mutex_);
        revealed_.push_back(file);
    }
    if (done)
        done({});
}

void FakeOpener::fail_open_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(message);
}

std::vector<std::string> FakeOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::filesystem::path> FakeOpener::revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
}

} // namespace fw::testing
