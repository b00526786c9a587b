// Replacing a file of the web folder in one rename through its ".part" companion.
#include <orvane_shell/bundle.hpp>

#include <framework/base/atomic_file.hpp>

#include <system_error>

namespace orvane_shell::bundle {

std::expected<void, std::string> write_atomic(const std::filesystem::path& folder,
                                              std::string_view name, std::string_view bytes) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(folder.string() + ": " + error.message());
    const auto target = folder / std::string(name);
    return fw::write_atomic(target, fw::hidden_part_file(target), bytes);
}

} // namespace orvane_shell::bundle
