// Conversion of menu accelerators written "CmdOrCtrl+Shift+V" into GTK's "<Primary><Shift>v".
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace fw::gtk {

// The GTK accelerator for `accelerator`, or an error naming it when a modifier or the key is
// not understood. Thread: any (pure).
std::expected<std::string, std::string> to_gtk_accelerator(std::string_view accelerator);

} // namespace fw::gtk
