// Where a file that a setting names goes, and the one way it is written.
// The snapshot, the recording, the trace and F12's pictures all follow the
// rule of resolve_target, settled before anything is written:
// - nothing yet, or a regular file, through any symbolic links (a chain of
//   them, or one to nothing): written beside the file the links lead to by
//   name (.NAME.XXXXXX) and renamed over it once whole, keeping the
//   permissions of the file it replaces; the links stay links;
// - a pipe or a character device (/dev/stdout into a pipe, /dev/null):
//   written into it, never replaced;
// - a regular file that the links' names do not reach (a descriptor's link,
//   /dev/stdout sent to a file since deleted): written into it;
// - a pipe that no process reads, a terminal, a block device, a socket:
//   refused, with the reason;
// - a directory: refused (the settings call it a bad setting first).
//
// A file written beside is created, renamed and removed relative to a
// descriptor of its folder, never by its path again: when the folder is
// moved or renamed during the run, the file is completed where the folder
// went, and a run that ends otherwise removes the temporary file there
// (signals.h). A folder removed during the run fails the writing with "No
// such file or directory".
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "../settings.h"

namespace vga {

// What a path names under the rule above.
struct FileTarget {
  enum class Kind { kBeside, kInPlace, kRefused };
  Kind kind = Kind::kRefused;
  // kBeside: the name the links lead to, and the permissions of the file
  // there (none: a new file, with those of any new file).
  std::string name;
  std::optional<mode_t> keep_mode;
  // kInPlace: its type (S_IFIFO, S_IFCHR or S_IFREG), from stat.
  mode_t type = 0;
  // kRefused: why.
  std::string reason;
};

FileTarget resolve_target(const std::string& path);

// One regular file (or one name not yet taken) named by two paths, through
// any links: what two settings may not share. Pipes and devices are never
// the same file here, so two outputs may stream into one.
bool same_regular_file(const std::string& a, const std::string& b);

// The files are one rule's, and two settings may not name one regular file
// (through links too; pipes and devices may be shared): for the snapshot
// (its path as snapshot_path gives it), the recording and the trace, the
// bad-setting line (without "vga: ") of the later of two that share a file,
// or nothing.
std::optional<std::string> shared_file(const Settings& s, const std::optional<std::string>& snapshot);

// A file being written: beside its target until finish(), or in place.
// Every write goes through write_fully (signals.h): a broken pipe or a size
// limit is an error, never a signal that ends the process.
class OutputFile {
 public:
  OutputFile() = default;
  // An unfinished file beside its target is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Resolves path and opens it for writing. Returns an empty string, or the
  // reason it cannot be written there. With remembered, the temporary file is
  // removed by the signal handlers on every way out but success; the trace,
  // which those handlers finish instead, keeps it to itself.
  std::string open(const std::string& path, bool remembered = true);
  bool is_open() const { return fd_ >= 0; }
  bool in_place() const { return folder_ < 0; }

  // Writes all of data. Returns 0 or the errno value.
  int write(const void* data, std::size_t size) const;
  // Closes the file and, beside its target, renames it into place. Returns 0
  // or the errno value; on failure the temporary file is removed. Uses only
  // async-signal-safe calls, for the trace's way out.
  int finish();
  // Closes and removes the temporary file, if any; async-signal-safe.
  void discard();

 private:
  int fd_ = -1;
  int folder_ = -1;   // beside: the folder's descriptor
  char temp_[288] = {};   // beside: the temporary file's name in the folder
  char name_[256] = {};   // beside: the final name in the folder
  bool remembered_ = false;
};

// F12's pictures: a new file in the current folder named for the program and
// the local time, PROGRAM-YYYYMMDD-HHMMSS.png, or with -2 ... -100 before the
// extension where that is taken; never over a file already there. write
// fills the file. Returns an empty string or the reason; path is the name
// written, or the last one tried.
std::string save_new_file(const std::string& program, std::time_t now, const std::function<std::string(int fd)>& write,
                          std::string& path);

}  // namespace vga
