#include "recording.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace saver {

namespace {

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "giflib error " + std::to_string(code);
}

}  // namespace

int RecordingReader::read_bytes(GifFileType* gif, unsigned char* into, int count) {
  auto* self = static_cast<RecordingReader*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(count), self->bytes_.size() - self->at_);
  std::memcpy(into, self->bytes_.data() + self->at_, n);
  self->at_ += n;
  return static_cast<int>(n);
}

RecordingReader::RecordingReader(const std::string& bytes) : bytes_(bytes) {
  int code = 0;
  gif_ = DGifOpen(this, read_bytes, &code);
  if (gif_ == nullptr) {
    error_ = gif_error(code);
    return;
  }
  if (gif_->SWidth != kWidth || gif_->SHeight != kHeight || gif_->SColorMap == nullptr) {
    error_ = "not a recording of a 640 x 480 screen";
    return;
  }
  for (int i = 0; i < gif_->SColorMap->ColorCount; ++i) {
    const GifColorType& c = gif_->SColorMap->Colors[i];
    palette_.push_back({c.Red, c.Green, c.Blue});
  }
}

RecordingReader::~RecordingReader() {
  if (gif_ != nullptr) DGifCloseFile(gif_, nullptr);
}

bool RecordingReader::failed(const std::string& why) {
  error_ = why;
  return false;
}

bool RecordingReader::next(Frame& f) {
  if (!error_.empty()) return false;
  f.transparent = -1;
  f.delay = 0;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif_, &type) != GIF_OK) return failed(gif_error(gif_->Error));
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif_, &code, &block) != GIF_OK) return failed(gif_error(gif_->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          f.transparent = control.TransparentColor;
          f.delay = control.DelayTime;
        }
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif_, &block) != GIF_OK) return failed(gif_error(gif_->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif_) != GIF_OK) return failed(gif_error(gif_->Error));
    const GifImageDesc& d = gif_->Image;
    if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 || d.Left + d.Width > kWidth ||
        d.Top + d.Height > kHeight || d.Interlace) {
      return failed("a frame outside the screen");
    }
    f.left = d.Left;
    f.top = d.Top;
    f.width = d.Width;
    f.height = d.Height;
    f.index.resize(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
    for (int y = 0; y < f.height; ++y) {
      if (DGifGetLine(gif_, f.index.data() + static_cast<size_t>(y) * static_cast<size_t>(f.width), f.width) != GIF_OK) {
        return failed(gif_error(gif_->Error));
      }
    }
    return true;
  }
}

void Screen::lay(const Frame& f) {
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* from = f.index.data() + static_cast<size_t>(y) * static_cast<size_t>(f.width);
    uint8_t* to = index_.data() + static_cast<size_t>(f.top + y) * kWidth + static_cast<size_t>(f.left);
    for (int x = 0; x < f.width; ++x) {
      if (from[x] != f.transparent) to[x] = from[x];
    }
  }
}

}  // namespace saver
