// The snapshot output: the finished picture as a PNG file.
//
// Depends on libpng. Writes once: at the first keyboard test while graphics
// are on, or when graphics or the program end. Where the picture goes is
// settled before anything is drawn (create), by what the path names:
// - nothing yet, or a regular file, through any symbolic links: the picture
//   is written beside that file and renamed over it, so a killed or failed
//   run leaves the old file or the whole new picture, never a broken one,
//   and a link stays a link;
// - a pipe or a character device (VGA_SNAPSHOT=/dev/stdout into a pipe):
//   written into it, never replaced; a pipe that no process reads, a
//   terminal, a block device and a socket are refused;
// - a regular file that the links' names do not reach (a descriptor's link,
//   /dev/stdout sent to a file since deleted): written into it.
// A picture that cannot be written completely ends the run (fail_run): one
// line with the path and the system's reason, status 74, no temporary file
// left. It does not show anything and reads no keys.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "output.h"

namespace vga {

// Encodes the framebuffer as a PNG of 640 x 480 pixels times info.scale,
// each screen pixel a block, with the 16-colour palette (4 bits a pixel) and
// the text chunks Software, Title, Clock, Input (iTXt, valid UTF-8) and, where
// the scale is not 1, Scale; and writes it to fd. Returns an empty string on
// success, else the reason: the system's, when a write failed.
std::string encode_png(int fd, const Framebuffer& fb, const SnapshotInfo& info);

// The typed line as text a picture's chunk (or a recording's comment) holds
// whole: UTF-8 where it was, each byte that is not part of valid UTF-8 the
// replacement character U+FFFD, and each control character a blank.
std::string input_chunk_text(std::string_view typed);

// Writes the picture into a new file at path, the way the snapshot does
// (beside it first, then into place), but never over a file that is already
// there. Returns an empty string on success, else the reason; *taken tells
// that the name was taken.
std::string save_png(const std::string& path, const Framebuffer& fb, const SnapshotInfo& info, bool* taken);

class Snapshot : public Output {
 public:
  // announce: say on standard error where the picture went (png mode).
  Snapshot(std::string path, std::function<SnapshotInfo()> info, bool announce);
  ~Snapshot() override;

  // Settles where the picture goes and opens it there, before anything is
  // drawn. Returns an empty string on success, else the reason.
  std::string create();

  void waiting(const Framebuffer& fb, const Rect&) override { write(fb); }
  void closed(const Framebuffer& fb) override { write(fb); }

 private:
  std::string create_beside(const std::string& name, std::optional<mode_t> keep_mode);
  std::string open_in_place(mode_t type);
  void write(const Framebuffer& fb);
  [[noreturn]] void fail(const std::string& reason);

  std::string path_;
  std::string target_;  // the name renamed over; empty when written in place
  std::string temp_;
  int fd_ = -1;
  std::function<SnapshotInfo()> info_;
  bool announce_ = false;
  bool done_ = false;
};

}  // namespace vga
