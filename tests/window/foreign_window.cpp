#include "foreign_window.h"

#include <X11/Xlib.h>

namespace xdisplay {

ForeignWindow::ForeignWindow(const std::string& display, int width, int height) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) return;
  const int screen = DefaultScreen(display_);
  id_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, BlackPixel(display_, screen), BlackPixel(display_, screen));
  XStoreName(display_, id_, "screensaver");
  XMapWindow(display_, id_);
  XSync(display_, False);
}

ForeignWindow::~ForeignWindow() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

long ForeignWindow::events_asked_by_others() const {
  XWindowAttributes a{};
  if (display_ == nullptr || !XGetWindowAttributes(display_, id_, &a)) return 0;
  return a.all_event_masks & ~a.your_event_mask;
}

long input_event_mask() {
  return KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
}

}  // namespace xdisplay
