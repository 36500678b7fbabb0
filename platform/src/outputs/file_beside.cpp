#include "file_beside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../signals.h"

namespace vga {

std::string create_file_beside(const std::string& name, std::optional<mode_t> keep_mode, FileBeside& file) {
  const size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty()) return std::strerror(EISDIR);
  std::string pattern = dir + "." + base + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  file.fd = fd;
  file.path = pattern;
  remember_temporary_file(file.path.c_str());
  // mkstemp made the file private: a file that replaces another keeps that
  // one's permissions, a new one gets those of any new file.
  if (!keep_mode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    keep_mode = 0666 & ~mask;
  }
  ::fchmod(fd, *keep_mode);
  return "";
}

}  // namespace vga
