// A file written beside the one it replaces, and renamed over it once whole:
// nothing half-written ever has the final name, whatever ends the process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vga {

struct FileBeside {
  int fd = -1;
  std::string path;  // dir/.base.XXXXXX, beside the file it replaces
};

// Creates the temporary file beside `name`, remembered for the signal
// handlers, with the permissions of the file it replaces (keep_mode) or, for
// a new one, those of any new file. Returns an empty string, or the reason.
std::string create_file_beside(const std::string& name, std::optional<mode_t> keep_mode, FileBeside& file);

}  // namespace vga
