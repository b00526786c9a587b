// Opening URLs with the system's default handler and revealing files in their folder: the
// component interface.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace fw {

// Thread: any.
class Opener {
  public:
    virtual ~Opener() = default;
    // Opens `url` with the default handler of its scheme; the error is the system's message.
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
    // Shows `file` selected in the file manager, else opens the folder that holds it.
    virtual std::expected<void, std::string> reveal(const std::filesystem::path& file) = 0;
};

} // namespace fw
