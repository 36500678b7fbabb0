#include "recording.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace saver {

namespace {

struct Source {
  const std::string& bytes;
  size_t at = 0;
};

int read_bytes(GifFileType* gif, GifByteType* into, int count) {
  auto* s = static_cast<Source*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(count), s->bytes.size() - s->at);
  std::memcpy(into, s->bytes.data() + s->at, n);
  s->at += n;
  return static_cast<int>(n);
}

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "giflib error " + std::to_string(code);
}

// "Speed: N" among a comment's lines, if there.
long speed_of(const ExtensionBlock* blocks, int count, long otherwise) {
  for (int i = 0; i < count; ++i) {
    const ExtensionBlock& e = blocks[i];
    if (e.Function != COMMENT_EXT_FUNC_CODE) continue;
    const std::string text(reinterpret_cast<const char*>(e.Bytes), static_cast<size_t>(e.ByteCount));
    const size_t at = text.find("Speed: ");
    if (at == std::string::npos) continue;
    const long speed = std::strtol(text.c_str() + at + 7, nullptr, 10);
    if (speed > 0) return speed;
  }
  return otherwise;
}

}  // namespace

bool decode_recording(const std::string& bytes, Recording& out, std::string& error) {
  Source source{bytes};
  int code = 0;
  GifFileType* gif = DGifOpen(&source, read_bytes, &code);
  if (gif == nullptr) {
    error = gif_error(code);
    return false;
  }
  const bool slurped = DGifSlurp(gif) == GIF_OK;
  if (!slurped || gif->SWidth != kWidth || gif->SHeight != kHeight || gif->SColorMap == nullptr) {
    error = slurped ? "not a recording of a 640 x 480 screen" : gif_error(gif->Error);
    DGifCloseFile(gif, &code);
    return false;
  }
  out = Recording{};
  for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
    const GifColorType& c = gif->SColorMap->Colors[i];
    out.palette.push_back({c.Red, c.Green, c.Blue});
  }
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    Frame f;
    f.left = d.Left;
    f.top = d.Top;
    f.width = d.Width;
    f.height = d.Height;
    if (f.left < 0 || f.top < 0 || f.width < 0 || f.height < 0 || f.left + f.width > kWidth ||
        f.top + f.height > kHeight || d.Interlace) {
      continue;
    }
    f.index.assign(image.RasterBits, image.RasterBits + static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
    GraphicsControlBlock control{};
    if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) {
      f.transparent = control.TransparentColor;
      f.delay = control.DelayTime;
    }
    out.frames.push_back(std::move(f));
  }
  // The comment comes after the last image, or before one.
  out.speed = speed_of(gif->ExtensionBlocks, gif->ExtensionBlockCount, out.speed);
  for (int i = 0; i < gif->ImageCount; ++i) {
    out.speed = speed_of(gif->SavedImages[i].ExtensionBlocks, gif->SavedImages[i].ExtensionBlockCount, out.speed);
  }
  DGifCloseFile(gif, &code);
  if (out.frames.empty()) {
    error = "a recording without frames";
    return false;
  }
  return true;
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
