// The one rule for every file a setting names (snapshot, recording, trace):
// what a path is written as, where the bytes land, what is refused, which
// two paths are one file, and nothing left beside when the folder moves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "harness.h"
#include "outputs/file_target.h"

namespace {

using Kind = vga::FileTarget::Kind;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry below the folder, as relative paths, in order.
std::vector<std::string> tree(const harness::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    names.push_back(e.path().lexically_relative(dir.path()).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

constexpr char kBytes[] = "the new bytes";

// Opens, writes and finishes one file as every output does; returns the
// reason it was refused, or "".
std::string write_through(const std::string& path) {
  vga::OutputFile file;
  const std::string reason = file.open(path);
  if (!reason.empty()) return reason;
  EXPECT_EQ(file.write(kBytes, sizeof kBytes - 1), 0);
  EXPECT_EQ(file.finish(), 0);
  return "";
}

// Every rule of the resolver, each from a fixture of its own: what the path
// resolves to, and where the bytes written through it land. Nothing but the
// fixture and the bytes is left: no temporary file.
TEST(FileTarget, EveryKindOfPathGoesWhereTheRuleSays) {
  struct Case {
    const char* name;
    std::function<std::string(const harness::TempDir&)> fixture;  // returns the path named
    Kind kind;
    std::string reason;  // why it cannot be written there; "" when it can
    std::string file;    // the file (relative) that holds the bytes; "" for none of the folder's
  };
  const auto file_with = [](const harness::TempDir& d, const std::string& name, const char* text) {
    std::filesystem::create_directories(std::filesystem::path(d.file(name)).parent_path());
    std::ofstream(d.file(name)) << text;
  };
  const auto link = [](const harness::TempDir& d, const std::string& name, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(d.file(name)).parent_path());
    std::filesystem::create_symlink(to, d.file(name));
  };
  static int kept_open = -1;  // a descriptor whose /proc link a case names
  const Case cases[] = {
      {"a new name", [](const auto& d) { return d.file("new.png"); }, Kind::kBeside, "", "new.png"},
      {"a regular file", [&](const auto& d) { file_with(d, "old.png", "old"); return d.file("old.png"); }, Kind::kBeside, "",
       "old.png"},
      {"a link to a file",
       [&](const auto& d) { file_with(d, "sub/old.png", "old"); link(d, "a.png", "sub/old.png"); return d.file("a.png"); },
       Kind::kBeside, "", "sub/old.png"},
      {"a chain of links",
       [&](const auto& d) {
         file_with(d, "sub/old.png", "old");
         link(d, "b.png", "c.png");
         link(d, "c.png", "sub/old.png");
         return d.file("b.png");
       },
       Kind::kBeside, "", "sub/old.png"},
      {"a link relative to its own folder",
       [&](const auto& d) { file_with(d, "sub/old.png", "old"); link(d, "sub/d.png", "old.png"); return d.file("sub/d.png"); },
       Kind::kBeside, "", "sub/old.png"},
      {"an absolute link",
       [&](const auto& d) { file_with(d, "sub/old.png", "old"); link(d, "e.png", d.file("sub/old.png")); return d.file("e.png"); },
       Kind::kBeside, "", "sub/old.png"},
      {"a link to nothing",
       [&](const auto& d) { std::filesystem::create_directory(d.file("sub")); link(d, "f.png", "sub/new.png"); return d.file("f.png"); },
       Kind::kBeside, "", "sub/new.png"},
      {"a descriptor's link to a named file",
       [&](const auto& d) {
         file_with(d, "named.png", "old");
         kept_open = open(d.file("named.png").c_str(), O_WRONLY);
         return "/proc/self/fd/" + std::to_string(kept_open);
       },
       Kind::kBeside, "", "named.png"},
      // Its link reads "PATH (deleted)", and a file of that name is another
      // file: written into the descriptor's own, which no name reaches.
      {"a descriptor's link to a deleted file",
       [&](const auto& d) {
         file_with(d, "gone.png", "old");
         kept_open = open(d.file("gone.png").c_str(), O_WRONLY);
         std::filesystem::remove(d.file("gone.png"));
         file_with(d, "gone.png (deleted)", "a bystander");
         return "/proc/self/fd/" + std::to_string(kept_open);
       },
       Kind::kInPlace, "", ""},
      {"a character device", [](const auto&) { return std::string("/dev/null"); }, Kind::kInPlace, "", ""},
      {"a pipe that nobody reads",
       [](const auto& d) { mkfifo(d.file("unread").c_str(), 0600); return d.file("unread"); }, Kind::kInPlace,
       "no process reads the pipe", ""},
      {"a socket",
       [](const auto& d) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = d.file("socket");
         std::copy(path.begin(), path.end(), address.sun_path);
         bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         close(fd);
         return path;
       },
       Kind::kRefused, "it is a socket", ""},
      {"a folder", [](const auto& d) { return d.path(); }, Kind::kRefused, "Is a directory", ""},
      {"a link to a folder",
       [&](const auto& d) { std::filesystem::create_directory(d.file("sub")); link(d, "l", "sub/"); return d.file("l"); },
       Kind::kRefused, "Is a directory", ""},
      {"a name in no folder", [](const auto& d) { return d.file("no/such/p.png"); }, Kind::kBeside, "No such file or directory", ""},
      {"a loop of links",
       [&](const auto& d) { link(d, "x", "y"); link(d, "y", "x"); return d.file("x"); }, Kind::kRefused,
       "Too many levels of symbolic links", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    const std::string path = c.fixture(dir);
    const std::vector<std::string> before = tree(dir);
    const vga::FileTarget target = vga::resolve_target(path);
    EXPECT_EQ(target.kind, c.kind);
    const std::string reason = write_through(path);
    if (kept_open >= 0) close(kept_open);
    kept_open = -1;
    EXPECT_EQ(reason, c.reason);
    if (c.kind == Kind::kRefused) {
      EXPECT_EQ(target.reason, c.reason);
    }
    if (!c.file.empty()) {
      EXPECT_EQ(contents(dir.file(c.file)), kBytes);
    }
    // The links stay links, a bystander as it was, and nothing is added but
    // the file written.
    std::vector<std::string> expected = before;
    if (!c.file.empty()) expected.push_back(c.file);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(tree(dir), expected);
    for (const auto& name : before) {
      if (name.find("(deleted)") != std::string::npos) {
        EXPECT_EQ(contents(dir.file(name)), "a bystander");
      }
    }
  }
}

TEST(FileTarget, AReplacedFileKeepsItsPermissionsAndANewOneGetsTheUsual) {
  harness::TempDir dir;
  std::ofstream(dir.file("old")) << "old";
  ASSERT_EQ(chmod(dir.file("old").c_str(), 0640), 0);
  const mode_t mask = umask(022);
  EXPECT_EQ(write_through(dir.file("old")), "");
  EXPECT_EQ(write_through(dir.file("new")), "");
  umask(mask);
  struct stat old_file{}, new_file{};
  ASSERT_EQ(stat(dir.file("old").c_str(), &old_file), 0);
  ASSERT_EQ(stat(dir.file("new").c_str(), &new_file), 0);
  EXPECT_EQ(old_file.st_mode & 07777, 0640u);
  EXPECT_EQ(new_file.st_mode & 07777, 0644u);
}

// A pipe with a reader, and a terminal: the one written into, the other
// refused.
TEST(FileTarget, APipeWithAReaderIsWrittenIntoAndATerminalRefused) {
  harness::TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(vga::resolve_target(fifo).kind, Kind::kInPlace);
  EXPECT_EQ(write_through(fifo), "");
  char got[64] = {};
  EXPECT_EQ(read(reader, got, sizeof got), static_cast<ssize_t>(sizeof kBytes - 1));
  EXPECT_STREQ(got, kBytes);
  close(reader);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  EXPECT_EQ(write_through(ptsname(terminal)), "it is a terminal");
  close(terminal);
}

// The folder removed while the file is written: the finish fails with the
// system's reason, and nothing appears under the folder's name.
TEST(FileTarget, AFolderRemovedDuringTheWritingFailsTheFinish) {
  harness::TempDir dir;
  std::filesystem::create_directory(dir.file("pictures"));
  vga::OutputFile file;
  ASSERT_EQ(file.open(dir.file("pictures/p.png")), "");
  ASSERT_EQ(file.write(kBytes, sizeof kBytes - 1), 0);
  std::filesystem::remove_all(dir.file("pictures"));
  EXPECT_EQ(file.finish(), ENOENT);
  EXPECT_TRUE(tree(dir).empty());
}

// The folder moved while the file is written: the file is completed where
// the folder went, or, discarded, leaves nothing there; nothing is left
// behind either way, under the old name or the new.
TEST(FileTarget, AFolderMovedDuringTheWritingKeepsNothingBehind) {
  for (const bool completed : {true, false}) {
    SCOPED_TRACE(completed ? "completed" : "discarded");
    harness::TempDir dir;
    std::filesystem::create_directory(dir.file("pictures"));
    vga::OutputFile file;
    ASSERT_EQ(file.open(dir.file("pictures/p.png")), "");
    ASSERT_EQ(file.write(kBytes, 5), 0);
    std::filesystem::rename(dir.file("pictures"), dir.file("moved"));
    ASSERT_EQ(file.write(kBytes + 5, sizeof kBytes - 6), 0);
    if (completed) {
      EXPECT_EQ(file.finish(), 0);
      EXPECT_EQ(tree(dir), (std::vector<std::string>{"moved", "moved/p.png"}));
      EXPECT_EQ(contents(dir.file("moved/p.png")), kBytes);
    } else {
      file.discard();
      EXPECT_EQ(tree(dir), std::vector<std::string>{"moved"});
    }
  }
}

// Which two paths are one file: the same regular file through any names or
// links, or one name not yet taken; never a pipe or a device.
TEST(FileTarget, SameRegularFileThroughAnyNameOrLink) {
  harness::TempDir dir;
  std::ofstream(dir.file("x")) << "x";
  std::ofstream(dir.file("other")) << "o";
  std::filesystem::create_symlink("x", dir.file("link"));
  std::filesystem::create_symlink("new", dir.file("to-new"));
  std::filesystem::create_hard_link(dir.file("x"), dir.file("hard"));
  std::filesystem::create_directory(dir.file("sub"));
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  const int fd = open(dir.file("x").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {dir.file("x"), dir.file("x"), true},
      {dir.file("link"), dir.file("x"), true},
      {dir.file("hard"), dir.file("link"), true},
      {"/proc/self/fd/" + std::to_string(fd), dir.file("x"), true},
      {dir.file("new"), dir.file("sub/../new"), true},
      {dir.file("to-new"), dir.file("new"), true},
      {dir.file("x"), dir.file("other"), false},
      {dir.file("new"), dir.file("sub/new"), false},
      {dir.file("new"), dir.file("x"), false},
      {dir.file("pipe"), dir.file("pipe"), false},
      {"/dev/null", "/dev/null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vga::same_regular_file(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(vga::same_regular_file(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
  close(fd);
}

}  // namespace
