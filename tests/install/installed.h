// Test support for what leaves the build: an installed tree, an unpacked
// Debian package. Their programs are run as a person runs them, from another
// folder, with the source and build trees out of reach, and their pictures
// compared with those of the build's own programs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace installed {

// Where the tests find things, as CMake configured them.
extern const std::string kSourceDir;
extern const std::string kBuildDir;
extern const std::string kVersion;

// The clock of every comparison: it seeds the clock-seeded programs.
inline constexpr char kClock[] = "1766412345.67";

// What a program needs on standard input to draw: cellrule's rule.
std::string input_for(const std::string& program);

// Runs argv (an absolute path first) with empty file systems mounted over
// the source and build trees, in a mount namespace of its own, so nothing
// it does can reach them. Status 125 with a message when they cannot be
// hidden.
harness::RunResult run_with_trees_hidden(const std::vector<std::string>& argv, const harness::RunOptions& options);

// cmake --install of the build into prefix.
harness::RunResult install_build(const std::string& prefix);

// The build's own program, headless, its picture read back.
harness::Picture picture_of_build(const std::string& program);

// The program at path run headless from a fresh folder, with the trees
// hidden; the picture it left there as PROGRAM.png, read back (width 0 when
// none), and the run.
struct HiddenRun {
  harness::RunResult result;
  harness::Picture picture;
};
HiddenRun run_installed(const std::string& path, const std::string& program);

// Where two pictures' pixels differ: empty when the same, else the first
// differing pixel.
std::string pixel_difference(const harness::Picture& seen, const harness::Picture& expected);

// Everything below root, by path relative to it: "dir", "file MODE" (octal
// permission bits) or "link -> TARGET".
std::map<std::string, std::string> tree(const std::string& root);

}  // namespace installed
