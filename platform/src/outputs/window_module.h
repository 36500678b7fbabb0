// The seam between the platform and the window module. The module is loaded
// with dlopen only when a window is to open, so a headless program never
// loads the desktop's libraries. Both sides are built together from the same
// headers; the module needs no symbol of the platform's (only virtual calls
// cross, plain data, and the function pointers below).
#pragma once

#include <cstddef>

#include "output.h"

namespace vga {

// What the platform does for the window when the window cannot do it itself.
struct WindowServices {
  // Handed back to each call.
  void* platform = nullptr;
  // F12: saves the screen as it is now into the current folder, as the
  // snapshot's PNG, and says so on standard error.
  void (*save_screen)(void* platform) = nullptr;
  // The display is gone: says why in one line, keeps every picture file as
  // it was, and ends the process with status 1. Never returns.
  void (*display_lost)(void* platform, const char* reason) = nullptr;
};

struct WindowRequest {
  const char* title = "";
  int scale = 0;  // 0: the largest that fits the desktop, at most 3
  // The process's exit status when the window is closed or destroyed.
  int closed_status = 0;
  WindowServices services;
};

// The entry point the module exports under kOpenWindowSymbol. Returns the
// window, owned by the caller, or nullptr with the reason in `reason`
// (NUL-terminated, at most reason_size bytes).
using OpenWindowFunction = Output* (*)(const WindowRequest& request, char* reason, std::size_t reason_size);
inline constexpr char kOpenWindowSymbol[] = "vga_open_window";

}  // namespace vga
