// The snapshot output: the finished picture as a PNG file.
//
// Depends on libpng. Writes once: at the first keyboard test while graphics
// are on, or when graphics or the program end. The file is written beside its
// final name and renamed into place, so a killed run leaves the whole picture
// or no file. It does not show anything and reads no keys.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "output.h"

namespace vga {

// Encodes the framebuffer as a 640 x 480 PNG with the 16-colour palette and
// the text chunks Software, Title, Clock and Input. Returns an empty string
// on success, else the reason.
std::string encode_png(FILE* out, const Framebuffer& fb, const SnapshotInfo& info);

class Snapshot : public Output {
 public:
  // announce: say on standard error where the picture went (png mode).
  Snapshot(std::string path, std::function<SnapshotInfo()> info, bool announce);
  ~Snapshot() override;

  // Makes sure the file can be created, before anything is drawn. Returns an
  // empty string on success, else the reason.
  std::string create();

  void waiting(const Framebuffer& fb, const Rect&) override { write(fb); }
  void closed(const Framebuffer& fb) override { write(fb); }

 private:
  void write(const Framebuffer& fb);

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  std::function<SnapshotInfo()> info_;
  bool announce_ = false;
  bool done_ = false;
};

}  // namespace vga
