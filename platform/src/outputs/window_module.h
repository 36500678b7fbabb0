// The seam between the platform and the window module. The module is loaded
// with dlopen only when a window is to open, so a headless program never
// loads the desktop's libraries. Both sides are built together from the same
// headers; the module needs no symbol of the platform's (only virtual calls
// cross, and plain data).
#pragma once

#include <cstddef>

#include "output.h"

namespace vga {

struct WindowRequest {
  const char* title = "";
  int scale = 0;  // 0: the largest that fits the desktop, at most 3
};

// The entry point the module exports under kOpenWindowSymbol. Returns the
// window, owned by the caller, or nullptr with the reason in `reason`
// (NUL-terminated, at most reason_size bytes).
using OpenWindowFunction = Output* (*)(const WindowRequest& request, char* reason, std::size_t reason_size);
inline constexpr char kOpenWindowSymbol[] = "vga_open_window";

}  // namespace vga
