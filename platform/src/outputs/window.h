// The window output: the screen in a desktop window, and the keys typed in it.
//
// Depends on SDL2 and its X11 or Wayland video driver (SDL_VIDEODRIVER, when
// set, chooses another). The window carries the program's name, shows the
// framebuffer at a whole-number scale (VGA_SCALE, else the largest that fits
// the desktop, at most 3) and keeps the 4:3 shape when resized: centred on
// black, a whole-number scale where one fits, else the largest 4:3 fit.
// While the program draws, the changed rectangle is shown about 60 times a
// second, on a clock checked cheaply; when the program tests or reads the
// keyboard, the picture is shown at once. Key presses are queued as they come,
// so none is lost while the program draws; modifiers and lock keys alone are
// no key. Closing the window ends the program at once with status 0, through
// the normal exit path (the snapshot, if one is asked, is written then).
//
// It does not write pictures (the snapshot output does, from the framebuffer,
// never from the window), does not read the mouse, and leaves Ctrl-C, SIGTERM
// and SIGHUP to the platform's own handlers. When no display can be opened it
// fails at once with "no display: " and SDL's reason, and shows nothing.
#pragma once

#include <memory>
#include <string>

#include "../settings.h"
#include "output.h"

namespace vga {

// Returns the window, or nullptr with the reason.
std::unique_ptr<Output> open_window(const Settings& settings, const std::string& title, std::string& reason);

}  // namespace vga
