// Stand-in for the window output in a build without one: a window cannot be
// opened, so VGA_OUTPUT=window fails to start graphics and the default falls
// back to a picture file.
#include "../session.h"

namespace vga {

std::unique_ptr<Output> open_window(const Settings&, const std::string&, std::string& reason) {
  reason = "no display: this build has no window output";
  return nullptr;
}

}  // namespace vga
