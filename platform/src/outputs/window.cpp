// The window output: the screen in a desktop window, and the keys typed in it.
//
// Depends on SDL2 and its X11 or Wayland video driver (SDL_VIDEODRIVER, when
// set, chooses another); built as a module of its own, loaded only when a
// window is to open. The window carries the program's name, shows the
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
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "window_module.h"

namespace vga {

namespace {

// About 60 pictures a second while the program draws: a present costs
// milliseconds, so it never follows every drawing call, and the clock is
// only read every so many drawing calls.
constexpr long long kFrameNs = 16'000'000;
constexpr int64_t kOpsBetweenLooks = 256;
// A waiting program sleeps in slices of this length between looks at its
// framebuffer; an event ends a slice at once.
constexpr int kWaitSliceMs = 250;
// Keys typed while the program draws; more than this many are dropped, as the
// PC's keyboard buffer did.
constexpr std::size_t kKeyBufferSize = 64;
constexpr int kLargestDefaultScale = 3;

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// Where the 640 x 480 picture goes in an output of width x height pixels:
// centred, at the largest whole-number scale that fits, else the largest
// 4:3 rectangle that fits.
SDL_Rect picture_area(int width, int height) {
  const int scale = std::min(width / kWidth, height / kHeight);
  int w = kWidth * scale, h = kHeight * scale;
  if (scale < 1) {
    if (width * kHeight <= height * kWidth) {
      w = width;
      h = width * kHeight / kWidth;
    } else {
      h = height;
      w = height * kWidth / kHeight;
    }
  }
  return {(width - w) / 2, (height - h) / 2, w, h};
}

int default_scale() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  const int fits = std::min(usable.w / kWidth, usable.h / kHeight);
  return std::clamp(fits, 1, kLargestDefaultScale);
}

// A key that puts a code into the keyboard buffer: a modifier or a lock key
// pressed alone does not.
bool makes_key_code(const SDL_Keysym& key) {
  switch (key.sym) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return false;
    default:
      return key.sym != SDLK_UNKNOWN || key.scancode != SDL_SCANCODE_UNKNOWN;
  }
}

// The character of a key: its ASCII code where it has one (SDL's key codes
// are the characters of the unshifted keys), else SDL's non-zero key code.
int key_character(const SDL_Keysym& key) {
  return key.sym != SDLK_UNKNOWN ? static_cast<int>(key.sym) : static_cast<int>(SDL_SCANCODE_TO_KEYCODE(key.scancode));
}

class Window final : public Output, public KeySource {
 public:
  Window(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture)
      : window_(window), renderer_(renderer), texture_(texture), rgb_(kWidth * kHeight) {
    for (std::size_t c = 0; c < kPalette.size(); ++c) {
      colour_[c] = 0xFF000000u | uint32_t{kPalette[c].r} << 16 | uint32_t{kPalette[c].g} << 8 | kPalette[c].b;
    }
    // Black until the program first draws or waits, never what the window
    // system left there.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
  }

  // The window goes; SDL stays initialised until the process ends, and serves
  // a window opened again. Shutting it down would close the display, which
  // unloads the GL driver with allocations of its own still held.
  ~Window() override {
    SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
  }

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int64_t drawn(const Framebuffer& fb, const Rect& changed, int64_t ops) override {
    fb_ = &fb;
    pending_.add(changed);
    const long long now = monotonic_ns();
    if (now - shown_ns_ >= kFrameNs) {
      shown_ns_ = now;
      pump();
      refresh();
    }
    return ops + kOpsBetweenLooks;
  }

  void waiting(const Framebuffer& fb, const Rect& changed) override {
    fb_ = &fb;
    pending_.add(changed);
    // A program that tests the keyboard after every pixel must not get a
    // present per pixel: within a frame the picture is owed, and shown
    // before the program sleeps or by the next frame of drawing.
    if (monotonic_ns() - shown_ns_ >= kFrameNs) refresh();
  }

  KeySource* keys() override { return this; }
  bool follows_changes() const override { return true; }

  bool poll(bool may_sleep) override {
    pump();
    if (!keys_.empty()) return true;
    if (!may_sleep) return false;
    refresh();
    SDL_Event event{};
    if (SDL_WaitEventTimeout(&event, kWaitSliceMs) != 0) {
      handle(event);
      pump();
    }
    // A resize or an uncovered window while asleep.
    refresh();
    return !keys_.empty();
  }

  int read() override {
    for (;;) {
      pump();
      if (!keys_.empty()) {
        const int key = keys_.front();
        keys_.pop_front();
        return key;
      }
      refresh();
      SDL_Event event{};
      if (SDL_WaitEventTimeout(&event, kWaitSliceMs) != 0) handle(event);
    }
  }

 private:
  void pump() {
    SDL_PumpEvents();
    SDL_Event event{};
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) handle(event);
  }

  void handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        std::exit(0);
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            std::exit(0);
          // The window lost its contents or changed its size.
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESTORED:
            stale_ = true;
            break;
          default:
            break;
        }
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        upload_all_ = true;
        stale_ = true;
        break;
      case SDL_KEYDOWN:
        if (makes_key_code(event.key.keysym) && keys_.size() < kKeyBufferSize) {
          keys_.push_back(key_character(event.key.keysym));
        }
        break;
      default:
        break;
    }
  }

  // Shows the framebuffer if anything changed or the window needs it.
  void refresh() {
    if (fb_ == nullptr || (pending_.empty() && !stale_ && !upload_all_)) return;
    Rect changed = pending_;
    pending_ = Rect{};
    if (upload_all_) changed = Rect::whole_screen();
    if (!changed.empty()) upload(changed);
    upload_all_ = false;
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) SDL_GetWindowSize(window_, &width, &height);
    const SDL_Rect area = picture_area(width, height);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &area);
    SDL_RenderPresent(renderer_);
    stale_ = false;
    shown_ns_ = monotonic_ns();
  }

  // Only the changed rectangle goes to the texture.
  void upload(const Rect& r) {
    for (int y = r.y0; y <= r.y1; ++y) {
      const uint8_t* index = fb_->row(y);
      uint32_t* rgb = &rgb_[static_cast<std::size_t>(y * kWidth)];
      for (int x = r.x0; x <= r.x1; ++x) rgb[x] = colour_[index[x] & 15];
    }
    const SDL_Rect area{r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
    SDL_UpdateTexture(texture_, &area, &rgb_[static_cast<std::size_t>(r.y0 * kWidth + r.x0)],
                      kWidth * static_cast<int>(sizeof(uint32_t)));
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  std::array<uint32_t, 16> colour_{};
  // The framebuffer in the texture's pixel format, kept whole so any
  // rectangle of it can be uploaded with the full row pitch.
  std::vector<uint32_t> rgb_;
  // The session's framebuffer, known from the first call that passes it, and
  // what changed in it since it was last shown.
  const Framebuffer* fb_ = nullptr;
  Rect pending_;
  std::deque<int> keys_;
  long long shown_ns_ = 0;
  bool stale_ = true;
  bool upload_all_ = true;
};

// The desktop video drivers worth trying. Wayland only where a compositor is
// named: without one its library complains on standard error, and a program
// without a display must fall back to a picture quietly.
const char* desktop_drivers() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool usable =
      wayland != nullptr && *wayland != '\0' && (*wayland == '/' || std::getenv("XDG_RUNTIME_DIR") != nullptr);
  return usable ? "x11,wayland" : "x11";
}

void failed(char* reason, std::size_t reason_size) {
  const char* display = std::getenv("DISPLAY");
  const std::string where =
      display != nullptr ? std::string(" (DISPLAY=") + display + ")" : std::string(" (DISPLAY is not set)");
  std::snprintf(reason, reason_size, "no display: %s%s", SDL_GetError(), where.c_str());
}

Output* open_window(const WindowRequest& request, char* reason, std::size_t reason_size) {
  // Ctrl-C and SIGTERM stay with the platform, which restores the terminal
  // and ends with 128 + signal; SDL would turn them into a quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A desktop window only: never a full-screen console driver taking over
  // the screen of a machine without a desktop. SDL_VIDEODRIVER still wins.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, desktop_drivers());
  // A demonstration waiting for a key may wait for hours.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Every pixel of the picture stays one of the 16 colours at any size.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    failed(reason, reason_size);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  const int scale = request.scale > 0 ? request.scale : default_scale();
  // Hidden until the renderer is made: an OpenGL renderer replaces the
  // window system's window by one of its own, and a user (or a tool looking
  // for the window) would see one window flash up and another take its place.
  SDL_Window* window = SDL_CreateWindow(request.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth * scale,
                                        kHeight * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                                 SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
                                             : nullptr;
  if (texture == nullptr) {
    failed(reason, reason_size);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_ShowWindow(window);
  // Keys are read as keys; no input method is wanted.
  SDL_StopTextInput();
  return new Window(window, renderer, texture);
}

}  // namespace

}  // namespace vga

// The module's one exported name; the check keeps it in step with the type
// the platform looks it up as.
extern "C" __attribute__((visibility("default"))) vga::Output* vga_open_window(const vga::WindowRequest& request,
                                                                                  char* reason,
                                                                                  std::size_t reason_size) {
  static_assert(std::is_same_v<decltype(&vga_open_window), vga::OpenWindowFunction>);
  return vga::open_window(request, reason, reason_size);
}
