#include "installed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace installed {

const std::string kSourceDir = VGA_SOURCE_DIR;
const std::string kBuildDir = VGA_BUILD_DIR;
const std::string kVersion = VGA_PROJECT_VERSION;

namespace {

// Mounted over in this order, so a build tree inside the source tree is
// covered before the source tree hides its mount point; then checked.
const char kHideTrees[] =
    "build=$1 source=$2; shift 2\n"
    "mount -t tmpfs tmpfs \"$build\" && mount -t tmpfs tmpfs \"$source\" || exit 125\n"
    "if [ -n \"$(ls -A \"$source\")\" ]; then echo \"the source tree is still in reach\" >&2; exit 125; fi\n"
    "exec \"$@\"\n";

}  // namespace

std::string input_for(const std::string& program) { return program == "cellrule" ? "18\n" : ""; }

harness::RunResult run_with_trees_hidden(const std::vector<std::string>& argv, const harness::RunOptions& options) {
  // A user namespace too, so that this works without being root.
  std::vector<std::string> wrapped = {VGA_UNSHARE, "--mount", "--map-root-user", "/bin/sh", "-c", kHideTrees, "hide",
                                      kBuildDir, kSourceDir};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return harness::run_command(wrapped, options);
}

harness::RunResult install_build(const std::string& prefix) {
  return harness::run_command({VGA_CMAKE_COMMAND, "--install", kBuildDir, "--prefix", prefix}, {});
}

harness::Picture picture_of_build(const std::string& program) {
  harness::TempDir dir;
  const auto r = harness::run(program, {{{"VGA_OUTPUT", "none"}, {"VGA_CLOCK", kClock}, {"VGA_SNAPSHOT", dir.file("p.png")}},
                                        input_for(program)});
  EXPECT_EQ(r.status, 0) << program << ": " << r.err;
  return harness::read_png(dir.file("p.png"));
}

HiddenRun run_installed(const std::string& path, const std::string& program) {
  harness::TempDir dir;
  HiddenRun run;
  run.result = run_with_trees_hidden({path}, {{{"VGA_OUTPUT", "png"}, {"VGA_CLOCK", kClock}}, input_for(program), dir.path()});
  if (std::filesystem::exists(dir.file(program + ".png"))) run.picture = harness::read_png(dir.file(program + ".png"));
  return run;
}

std::string pixel_difference(const harness::Picture& seen, const harness::Picture& expected) {
  if (seen.width != expected.width || seen.height != expected.height) {
    return "a picture of " + std::to_string(seen.width) + "x" + std::to_string(seen.height) + " instead of " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  }
  for (int y = 0; y < seen.height; ++y) {
    for (int x = 0; x < seen.width; ++x) {
      if (seen.at(x, y) != expected.at(x, y)) {
        return "colour " + std::to_string(seen.at(x, y)) + " instead of " + std::to_string(expected.at(x, y)) +
               " at (" + std::to_string(x) + "," + std::to_string(y) + ")";
      }
    }
  }
  return "";
}

std::map<std::string, std::string> tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Lexically: relative() would follow the links.
    const std::string path = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      entries[path] = "link -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      entries[path] = "dir";
    } else {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
      entries[path] = std::string("file ") + mode;
    }
  }
  return entries;
}

}  // namespace installed
