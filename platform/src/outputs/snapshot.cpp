#include "snapshot.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../quote.h"
#include "../signals.h"
#include "file_beside.h"

#ifndef VGA_SOFTWARE
#define VGA_SOFTWARE "chaos-demos"
#endif

namespace vga {

namespace {

struct PngError {
  char message[256] = "libpng error";
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* err = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(err->message, sizeof err->message, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Where libpng's bytes go: a buffer written out with write_fully, which
// keeps the system's reason when a write fails.
struct PngSink {
  int fd = -1;
  unsigned char* buffer = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  int error = 0;
};

bool drain(PngSink* sink) {
  if (sink->error == 0) sink->error = write_fully(sink->fd, sink->buffer, sink->used);
  sink->used = 0;
  return sink->error == 0;
}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  while (length > 0) {
    if (sink->used == sink->capacity && !drain(sink)) png_error(png, "write failed");
    const size_t part = std::min(length, sink->capacity - sink->used);
    std::memcpy(sink->buffer + sink->used, data, part);
    sink->used += part;
    data += part;
    length -= part;
  }
}

void on_png_flush(png_structp) {}

// libpng reports errors by longjmp, so this function holds no object with a
// destructor: everything it needs is prepared by the caller.
bool encode_rows(PngSink* sink, png_bytep* rows, int scale, png_color* palette, png_text* texts, int text_count,
                 PngError* err) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, on_png_write, on_png_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(kWidth * scale), static_cast<png_uint_32>(kHeight * scale), 4,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, 16);
  // The fastest deflate level: three to six times quicker than the default
  // on these pictures, for files about a quarter larger.
  png_set_compression_level(png, 1);
  // An enlarged picture repeats each row: as the difference from the row
  // above it is all zeros, which costs next to nothing. Rows that begin a
  // block are left as they are, as at the screen's own size.
  if (scale > 1) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_UP);
  png_set_text(png, info, texts, text_count);
  png_write_info(png, info);
  png_set_packing(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return drain(sink);
}

png_text text_chunk(const char* key, const std::string& value) {
  png_text t{};
  t.compression = PNG_TEXT_COMPRESSION_NONE;
  t.key = const_cast<char*>(key);
  t.text = const_cast<char*>(value.c_str());
  t.text_length = value.size();
  return t;
}

png_text international_text_chunk(const char* key, const std::string& utf8) {
  png_text t = text_chunk(key, utf8);
  t.compression = PNG_ITXT_COMPRESSION_NONE;
  t.lang = const_cast<char*>("");
  t.lang_key = const_cast<char*>("");
  return t;
}

// libpng's bytes are written out in pieces of this size.
constexpr size_t kSinkSize = 1 << 16;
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

}  // namespace

// The typed line as text a PNG chunk holds whole: UTF-8 where it was, each
// byte that is not part of valid UTF-8 the replacement character U+FFFD, and
// each control character a blank. A blank reads like a control character
// around a number, so the line gives the same number when typed again.
std::string input_chunk_text(std::string_view typed) {
  std::string text;
  for (size_t at = 0; at < typed.size();) {
    const size_t length = utf8_length_at(typed, at);
    const auto lead = static_cast<unsigned char>(typed[at]);
    const bool c1_control = length == 2 && lead == 0xC2 && static_cast<unsigned char>(typed[at + 1]) < 0xA0;
    if (length == 0) {
      text += "\xEF\xBF\xBD";
    } else if (lead < 0x20 || lead == 0x7F || c1_control) {
      text += ' ';
    } else {
      text.append(typed.substr(at, length));
    }
    at += length == 0 ? 1 : length;
  }
  return text;
}

std::string encode_png(int fd, const Framebuffer& fb, const SnapshotInfo& info) {
  const int scale = std::clamp(info.scale, 1, kMostPictureScale);
  // At scale n each screen row is widened once, each pixel n times, and
  // given as the picture's next n rows.
  std::vector<uint8_t> wide;
  if (scale > 1) wide.resize(static_cast<size_t>(kWidth * scale) * kHeight);
  std::vector<png_bytep> rows(static_cast<size_t>(kHeight * scale));
  for (int y = 0; y < kHeight; ++y) {
    auto row = const_cast<png_bytep>(fb.row(y));
    if (scale > 1) {
      png_bytep out = wide.data() + static_cast<size_t>(y) * static_cast<size_t>(kWidth * scale);
      for (int x = 0; x < kWidth; ++x) std::memset(out + x * scale, row[x], static_cast<size_t>(scale));
      row = out;
    }
    for (int repeat = 0; repeat < scale; ++repeat) rows[static_cast<size_t>(y * scale + repeat)] = row;
  }
  std::vector<png_color> palette;
  for (const Rgb& c : kPalette) palette.push_back({c.r, c.g, c.b});
  const std::string software = VGA_SOFTWARE;
  std::vector<png_text> texts = {text_chunk("Software", software), text_chunk("Title", info.program)};
  if (info.clock) texts.push_back(text_chunk("Clock", *info.clock));
  if (info.zone) texts.push_back(text_chunk("Zone", *info.zone));
  const std::string input = info.input ? input_chunk_text(*info.input) : "";
  if (info.input) texts.push_back(international_text_chunk("Input", input));
  const std::string scale_text = std::to_string(scale);
  if (scale > 1) texts.push_back(text_chunk("Scale", scale_text));
  std::vector<unsigned char> buffer(kSinkSize);
  PngSink sink;
  sink.fd = fd;
  sink.buffer = buffer.data();
  sink.capacity = buffer.size();
  PngError err;
  if (!encode_rows(&sink, rows.data(), scale, palette.data(), texts.data(), static_cast<int>(texts.size()), &err)) {
    return sink.error != 0 ? std::strerror(sink.error) : err.message;
  }
  return "";
}

Snapshot::Snapshot(std::string path, std::function<SnapshotInfo()> info, bool announce)
    : path_(std::move(path)), info_(std::move(info)), announce_(announce) {}

Snapshot::~Snapshot() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty() && !done_) {
    ::unlink(temp_.c_str());
    forget_temporary_file(temp_.c_str());
  }
}

std::string Snapshot::create() {
  struct stat st{};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return std::strerror(errno);
  if (exists && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return open_in_place(st.st_mode);
  std::string name;
  if (const int error = name_behind_links(path_, name)) return std::strerror(error);
  if (!exists) return create_beside(name, std::nullopt);
  // The file the links lead to by name must be the one the path opens; a
  // descriptor's link (/dev/stdout, /proc/self/fd/N) may lead elsewhere.
  struct stat named{};
  if (::lstat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino) {
    return open_in_place(st.st_mode);
  }
  return create_beside(name, named.st_mode & 07777);
}

std::string Snapshot::create_beside(const std::string& name, std::optional<mode_t> keep_mode) {
  FileBeside file;
  std::string reason = create_file_beside(name, keep_mode, file);
  if (!reason.empty()) return reason;
  fd_ = file.fd;
  temp_ = file.path;
  target_ = name;
  return "";
}

std::string Snapshot::open_in_place(mode_t type) {
  if (S_ISBLK(type)) return "it is a block device, which a picture would overwrite";
  if (S_ISSOCK(type)) return "it is a socket";
  // Without waiting for a reader: a pipe that nobody reads is refused now,
  // rather than a run that hangs before it draws.
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (S_ISREG(type) ? O_TRUNC : 0);
  const int fd = ::open(path_.c_str(), flags);
  if (fd < 0) return errno == ENXIO && S_ISFIFO(type) ? "no process reads the pipe" : std::strerror(errno);
  if (::isatty(fd)) {
    ::close(fd);
    return "it is a terminal, which shows no picture";
  }
  // A pipe's own end (/dev/stdout into a pipe) opens even when its reader
  // has gone; the pipe says so when asked whether it takes bytes.
  pollfd ready{fd, POLLOUT, 0};
  if (S_ISFIFO(type) && ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLERR) != 0) {
    ::close(fd);
    return "no process reads the pipe";
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return "";
}

void Snapshot::write(const Framebuffer& fb) {
  if (done_ || fd_ < 0) return;
  done_ = true;
  std::string error = encode_png(fd_, fb, info_());
  // No fsync: the picture is made again exactly from its own text chunks,
  // and the rename alone keeps a half-written file from the final name. But
  // an error that only the close reports is an error.
  if (::close(fd_) != 0 && errno != EINTR && error.empty()) error = std::strerror(errno);
  fd_ = -1;
  if (error.empty() && !target_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = std::strerror(errno);
  }
  if (!error.empty()) fail(error);
  forget_temporary_file(temp_.c_str());
  if (announce_) std::fprintf(stderr, "vga: snapshot written to %s\n", quoted(path_).c_str());
}

void Snapshot::fail(const std::string& reason) {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  forget_temporary_file(temp_.c_str());
  fail_run("vga: cannot write snapshot " + quoted(path_) + ": " + reason);
}

std::string save_png(const std::string& path, const Framebuffer& fb, const SnapshotInfo& info, bool* taken) {
  *taken = false;
  const size_t slash = path.rfind('/');
  std::string temp = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." +
                     (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::string error = encode_png(fd, fb, info);
  if (::close(fd) != 0 && errno != EINTR && error.empty()) error = std::strerror(errno);
  // A link, unlike a rename, fails where the name is taken. A file system
  // without links gets the rename, after a look at the name.
  if (error.empty() && ::link(temp.c_str(), path.c_str()) != 0) {
    const int failure = errno;
    if (failure == EEXIST || (failure != EPERM && failure != EOPNOTSUPP)) {
      *taken = failure == EEXIST;
      error = std::strerror(failure);
    } else if (::access(path.c_str(), F_OK) == 0) {
      *taken = true;
      error = std::strerror(EEXIST);
    } else if (std::rename(temp.c_str(), path.c_str()) != 0) {
      error = std::strerror(errno);
    }
  }
  ::unlink(temp.c_str());
  return error;
}

}  // namespace vga
