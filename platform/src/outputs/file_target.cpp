#include "file_target.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "../quote.h"
#include "../signals.h"

namespace vga {

namespace {

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

// The name a path reaches by following its symbolic links one by one: the
// name to replace, which need not exist yet. Returns 0 or the errno value.
int name_behind_links(const std::string& path, std::string& name) {
  name = path;
  for (int links = 0;; ++links) {
    struct stat st{};
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    if (links == kMostLinks) return ELOOP;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
    const std::string to(target.data(), static_cast<size_t>(n));
    const size_t slash = name.rfind('/');
    name = to.front() == '/' || slash == std::string::npos ? to : name.substr(0, slash + 1) + to;
  }
}

// A name's folder ("." for none) and its last part.
std::pair<std::string, std::string> split(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {".", name};
  return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

FileTarget refused(std::string reason) {
  FileTarget t;
  t.reason = std::move(reason);
  return t;
}

FileTarget in_place(mode_t type) {
  if (S_ISBLK(type)) return refused("it is a block device, which would be overwritten");
  if (S_ISSOCK(type)) return refused("it is a socket");
  FileTarget t;
  t.kind = FileTarget::Kind::kInPlace;
  t.type = type & S_IFMT;
  return t;
}

FileTarget beside(std::string name, std::optional<mode_t> keep_mode) {
  FileTarget t;
  t.kind = FileTarget::Kind::kBeside;
  t.name = std::move(name);
  t.keep_mode = keep_mode;
  return t;
}

// A folder's descriptor, for creating, renaming and removing in it whatever
// becomes of its path.
int open_folder(const std::string& folder) {
#if defined(O_PATH) && !defined(__EMSCRIPTEN__)
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

// Six letters or digits that no other run is likely to pick at once; a name
// taken all the same is tried again with others.
void fill_unique(char* six) {
  static unsigned long counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long v = static_cast<unsigned long long>(now.tv_nsec) ^
                         (static_cast<unsigned long long>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 6; ++i) {
    v = v * 6364136223846793005ull + 1442695040888963407ull;
    six[i] = kLetters[(v >> 33) % (sizeof kLetters - 1)];
  }
}

// Creates .BASE.XXXXXX in the folder, private at first. Returns the
// descriptor, or -1 with errno set.
int create_temporary(int folder, const std::string& base, char* temp, size_t size) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int length = std::snprintf(temp, size, ".%s.XXXXXX", base.c_str());
    if (length < 0 || static_cast<size_t>(length) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    fill_unique(temp + length - 6);
    const int fd = ::openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

mode_t mode_of_new_files() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// What makes two paths one file: the regular file's identity, or for a name
// not yet taken its folder's and the name.
using Identity = std::tuple<dev_t, ino_t, std::string>;

std::optional<Identity> identity(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, ""};
  }
  std::string name;
  if (errno != ENOENT || name_behind_links(path, name) != 0) return std::nullopt;
  const auto [folder, base] = split(name);
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, base};
}

}  // namespace

FileTarget resolve_target(const std::string& path) {
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return refused(std::strerror(errno));
  if (exists && S_ISDIR(st.st_mode)) return refused(std::strerror(EISDIR));
  if (exists && !S_ISREG(st.st_mode)) return in_place(st.st_mode);
  std::string name;
  if (const int error = name_behind_links(path, name)) return refused(std::strerror(error));
  if (split(name).second.empty()) return refused(std::strerror(EISDIR));
  if (!exists) return beside(name, std::nullopt);
  // The file the links lead to by name must be the one the path opens; a
  // descriptor's link (/dev/stdout, /proc/self/fd/N) may lead elsewhere.
  struct stat named{};
  if (::lstat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino) {
    return in_place(st.st_mode);
  }
  return beside(name, named.st_mode & 07777);
}

bool same_regular_file(const std::string& a, const std::string& b) {
  const auto first = identity(a);
  return first && first == identity(b);
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::open(const std::string& path, bool remembered) {
  const FileTarget target = resolve_target(path);
  if (target.kind == FileTarget::Kind::kRefused) return target.reason;
  if (target.kind == FileTarget::Kind::kInPlace) {
    // Without waiting for a reader: a pipe that nobody reads is refused now,
    // rather than a run that hangs before it starts.
    const bool fifo = S_ISFIFO(target.type);
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (S_ISREG(target.type) ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return errno == ENXIO && fifo ? "no process reads the pipe" : std::strerror(errno);
    if (::isatty(fd)) {
      ::close(fd);
      return "it is a terminal";
    }
    // A pipe's own end (/dev/stdout into a pipe) opens even when its reader
    // has gone; the pipe says so when asked whether it takes bytes.
    pollfd ready{fd, POLLOUT, 0};
    if (fifo && ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLERR) != 0) {
      ::close(fd);
      return "no process reads the pipe";
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    return "";
  }
  const auto [folder, base] = split(target.name);
  if (base.size() >= sizeof name_) return std::strerror(ENAMETOOLONG);
  folder_ = open_folder(folder);
  if (folder_ < 0) return std::strerror(errno);
  fd_ = create_temporary(folder_, base, temp_, sizeof temp_);
  if (fd_ < 0) {
    const int error = errno;
    ::close(folder_);
    folder_ = -1;
    return std::strerror(error);
  }
  std::memcpy(name_, base.c_str(), base.size() + 1);
  remembered_ = remembered && remember_temporary_file(folder_, temp_);
  // Made private: a file that replaces another keeps that one's
  // permissions, a new one gets those of any new file.
  ::fchmod(fd_, target.keep_mode.value_or(mode_of_new_files()));
  return "";
}

int OutputFile::write(const void* data, std::size_t size) const { return write_fully(fd_, data, size); }

int OutputFile::finish() {
  if (fd_ < 0) return 0;
  // No fsync: the pictures and the trace are made again exactly from what
  // they say, and the rename alone keeps a half-written file from the final
  // name. But an error that only the close reports is an error.
  int error = ::close(fd_) != 0 && errno != EINTR ? errno : 0;
  fd_ = -1;
  if (folder_ < 0) return error;
  if (error == 0 && ::renameat(folder_, temp_, folder_, name_) != 0) error = errno;
  if (error != 0) ::unlinkat(folder_, temp_, 0);
  if (remembered_) forget_temporary_file(folder_, temp_);
  remembered_ = false;
  ::close(folder_);
  folder_ = -1;
  return error;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (folder_ < 0) return;
  ::unlinkat(folder_, temp_, 0);
  if (remembered_) forget_temporary_file(folder_, temp_);
  remembered_ = false;
  ::close(folder_);
  folder_ = -1;
}

std::string save_new_file(const std::string& program, std::time_t now, const std::function<std::string(int fd)>& write,
                          std::string& path) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = program + "-" + stamp;
  const int folder = open_folder(".");
  if (folder < 0) {
    path = "./" + base + ".png";
    return std::strerror(errno);
  }
  char temp[288];
  const int fd = create_temporary(folder, base + ".png", temp, sizeof temp);
  if (fd < 0) {
    const int error = errno;
    ::close(folder);
    path = "./" + base + ".png";
    return std::strerror(error);
  }
  remember_temporary_file(folder, temp);
  ::fchmod(fd, mode_of_new_files());
  std::string reason = write(fd);
  if (::close(fd) != 0 && errno != EINTR && reason.empty()) reason = std::strerror(errno);
  // A link, unlike a rename, fails where the name is taken: the next name
  // is tried. A file system without links gets the rename, after a look at
  // the name.
  for (int n = 1; reason.empty() && n <= 100; ++n) {
    const std::string name = n == 1 ? base + ".png" : base + "-" + std::to_string(n) + ".png";
    path = "./" + name;
    if (::linkat(folder, temp, folder, name.c_str(), 0) == 0) break;
    const int failure = errno;
    if (failure == EEXIST) {
      if (n == 100) reason = std::strerror(EEXIST);
      continue;
    }
    if (failure != EPERM && failure != EOPNOTSUPP) {
      reason = std::strerror(failure);
    } else if (::faccessat(folder, name.c_str(), F_OK, 0) == 0) {
      continue;
    } else if (::renameat(folder, temp, folder, name.c_str()) != 0) {
      reason = std::strerror(errno);
    }
    break;
  }
  if (path.empty()) path = "./" + base + ".png";
  ::unlinkat(folder, temp, 0);
  forget_temporary_file(folder, temp);
  ::close(folder);
  return reason;
}

std::optional<std::string> shared_file(const Settings& s, const std::optional<std::string>& snapshot) {
  struct Named {
    std::string what;  // as the message names it
    const char* setting;
    const std::optional<std::string>& path;
  };
  const Named files[] = {
      {snapshot == s.snapshot ? "VGA_SNAPSHOT" : "the snapshot", "VGA_SNAPSHOT", snapshot},
      {"VGA_RECORD", "VGA_RECORD", s.record},
      {"VGA_TRACE", "VGA_TRACE", s.trace},
  };
  for (size_t later = 1; later < std::size(files); ++later) {
    if (!files[later].path) continue;
    for (size_t earlier = 0; earlier < later; ++earlier) {
      if (!files[earlier].path || !same_regular_file(*files[earlier].path, *files[later].path)) continue;
      return std::string("bad setting ") + files[later].setting + "=" + quoted(*files[later].path) +
             ": allowed is a file of its own, not the one " + files[earlier].what + " " +
             quoted(*files[earlier].path) + " is written to";
    }
  }
  return std::nullopt;
}

}  // namespace vga
