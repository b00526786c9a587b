// Opening URLs with the system's default handler and revealing files in their folder: the
// component interface.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace fw {

// The outcome of a reveal: nothing, or the system's message.
using RevealDone = std::function<void(std::expected<void, std::string>)>;

// Thread: any.
class Opener {
  public:
    virtual ~Opener() = default;
    // Opens `url` with the default handler of its scheme; the error is the system's message.
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    // Shows `file` selected in the file manager, else opens the folder that holds it. Returns
    // without waiting for the file manager; `done` (when set) learns the outcome.
    virtual void reveal(const std::filesystem::path& file, RevealDone done = {}) = 0;
};

} // namespace fw
