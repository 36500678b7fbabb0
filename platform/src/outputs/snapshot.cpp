#include "snapshot.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "../signals.h"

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

// libpng reports errors by longjmp, so this function holds no object with a
// destructor: everything it needs is prepared by the caller.
bool encode_rows(FILE* out, png_bytep* rows, png_color* palette, png_text* texts, int text_count, PngError* err) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, kWidth, kHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, 16);
  // The fastest deflate level: three to six times quicker than the default
  // on these pictures, for files about a quarter larger.
  png_set_compression_level(png, 1);
  png_set_text(png, info, texts, text_count);
  png_write_info(png, info);
  png_set_packing(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

png_text text_chunk(const char* key, const std::string& value) {
  png_text t{};
  t.compression = PNG_TEXT_COMPRESSION_NONE;
  t.key = const_cast<char*>(key);
  t.text = const_cast<char*>(value.c_str());
  t.text_length = value.size();
  return t;
}

}  // namespace

std::string encode_png(FILE* out, const Framebuffer& fb, const SnapshotInfo& info) {
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) rows[static_cast<size_t>(y)] = const_cast<png_bytep>(fb.row(y));
  std::vector<png_color> palette;
  for (const Rgb& c : kPalette) palette.push_back({c.r, c.g, c.b});
  const std::string software = VGA_SOFTWARE;
  std::vector<png_text> texts = {text_chunk("Software", software), text_chunk("Title", info.program)};
  if (info.clock) texts.push_back(text_chunk("Clock", *info.clock));
  if (info.input) texts.push_back(text_chunk("Input", *info.input));
  PngError err;
  if (!encode_rows(out, rows.data(), palette.data(), texts.data(), static_cast<int>(texts.size()), &err)) {
    return err.message;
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
  if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  const size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (base.empty()) return std::strerror(EISDIR);
  std::string pattern = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return std::strerror(errno);
  temp_ = pattern;
  remember_temporary_file(temp_.c_str());
  return "";
}

void Snapshot::write(const Framebuffer& fb) {
  if (done_ || fd_ < 0) return;
  done_ = true;
  // The temporary file was made private by mkstemp; the picture gets the
  // permissions of any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  FILE* out = ::fdopen(fd_, "wb");
  std::string error = out == nullptr ? std::strerror(errno) : encode_png(out, fb, info_());
  if (out != nullptr) {
    // No fsync: the picture is made again exactly from its own text chunks,
    // and the rename alone keeps a half-written file from the final name.
    if (error.empty() && std::fflush(out) != 0) error = std::strerror(errno);
    std::fclose(out);
  } else {
    ::close(fd_);
  }
  fd_ = -1;
  if (error.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0) error = std::strerror(errno);
  if (!error.empty()) {
    ::unlink(temp_.c_str());
    std::fprintf(stderr, "vga: cannot write snapshot %s: %s\n", path_.c_str(), error.c_str());
  } else if (announce_) {
    std::fprintf(stderr, "vga: snapshot written to %s\n", path_.c_str());
  }
  forget_temporary_file(temp_.c_str());
}

}  // namespace vga
