// The Debian packages as `./demo package` makes them (CPack from this build,
// by the test Packages.Made): what they hold and declare, what lintian says
// of them, and their programs unpacked and run from another folder with the
// trees out of reach. Nothing here installs them on the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "installed.h"
#include "programs.h"

namespace {

using harness::TempDir;

struct Entry {
  std::string mode;   // e.g. -rwxr-xr-x
  std::string owner;  // e.g. root/root
  std::string link;   // where a symbolic link points
};

// dpkg-deb -c: "MODE OWNER SIZE DATE TIME PATH[ -> TARGET]" per entry;
// directories are left out.
std::map<std::string, Entry> files_of(const std::string& listing) {
  std::map<std::string, Entry> files;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Entry e;
    std::string size, date, time, path, arrow;
    fields >> e.mode >> e.owner >> size >> date >> time >> path >> arrow >> e.link;
    if (e.mode.empty() || e.mode[0] == 'd') continue;
    files[path] = e;
  }
  return files;
}

// The packages that the test Packages.Made left in VGA_PACKAGES_DIR.
class Packages : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::filesystem::path dir = VGA_PACKAGES_DIR;
    if (!std::filesystem::is_directory(dir)) {
      error_ = "no packages in " + dir.string() + " (CTest makes them first: Packages.Made)";
      return;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("chaos-demos_", 0) == 0) programs_ = e.path().string();
      if (name.rfind("chaos-demos-window_", 0) == 0) window_ = e.path().string();
    }
    if (programs_.empty() || (VGA_WINDOW_BUILT && window_.empty())) error_ = "packages missing in " + dir.string();
  }
  void SetUp() override { ASSERT_EQ(error_, ""); }

  static std::vector<std::string> packages() {
    if (window_.empty()) return {programs_};
    return {programs_, window_};
  }
  static std::string field(const std::string& deb, const std::string& name) {
    auto r = harness::run_command({VGA_DPKG_DEB, "--field", deb, name}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  static std::map<std::string, Entry> contents(const std::string& deb) {
    const auto r = harness::run_command({VGA_DPKG_DEB, "--contents", deb}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    return files_of(r.out);
  }

  static std::string error_, programs_, window_;
};

std::string Packages::error_, Packages::programs_, Packages::window_;

const Entry kProgram{"-rwxr-xr-x", "root/root", ""};
const Entry kData{"-rw-r--r--", "root/root", ""};

bool operator==(const Entry& a, const Entry& b) { return a.mode == b.mode && a.owner == b.owner && a.link == b.link; }
void PrintTo(const Entry& e, std::ostream* os) { *os << e.mode << " " << e.owner << (e.link.empty() ? "" : " -> " + e.link); }

TEST_F(Packages, HoldTheProgramsTheManualPageAndTheModuleEachInItsPlace) {
  std::map<std::string, Entry> expected = {
      {"./usr/share/man/man6/chaos-demos.6.gz", kData},
      {"./usr/share/doc/chaos-demos/copyright", kData},
      {"./usr/share/doc/chaos-demos/changelog.gz", kData},
  };
  for (const auto& p : kPrograms) {
    expected[std::string("./usr/games/") + p.name] = kProgram;
    expected[std::string("./usr/share/man/man6/") + p.name + ".6.gz"] = {"lrwxrwxrwx", "root/root", "chaos-demos.6.gz"};
  }
  EXPECT_EQ(contents(programs_), expected);
  if (!VGA_WINDOW_BUILT) return;
  const std::map<std::string, Entry> window = {
      {"./usr/lib/chaos-demos/chaos-demos-window.so", kData},
      {"./usr/share/doc/chaos-demos-window/copyright", kData},
      {"./usr/share/doc/chaos-demos-window/changelog.gz", kData},
  };
  EXPECT_EQ(contents(window_), window);
}

TEST_F(Packages, DeclareTheLibrariesEachNeedsAndOnlyTheWindowNeedsSdl) {
  for (const auto& deb : packages()) {
    SCOPED_TRACE(deb);
    EXPECT_EQ(field(deb, "Version"), installed::kVersion);
    EXPECT_EQ(field(deb, "Section"), "games");
    EXPECT_NE(field(deb, "Maintainer").find('@'), std::string::npos);
    EXPECT_NE(field(deb, "Depends").find("libc6 (>="), std::string::npos);
  }
  EXPECT_EQ(field(programs_, "Package"), "chaos-demos");
  const std::string depends = field(programs_, "Depends");
  EXPECT_NE(depends.find("libpng16-16"), std::string::npos) << depends;
  EXPECT_EQ(depends.find("sdl"), std::string::npos) << depends;
  if (!VGA_WINDOW_BUILT) return;
  EXPECT_EQ(field(programs_, "Recommends"), "chaos-demos-window");
  EXPECT_EQ(field(window_, "Package"), "chaos-demos-window");
  const std::string window_depends = field(window_, "Depends");
  EXPECT_NE(window_depends.find("chaos-demos (= " + installed::kVersion + ")"), std::string::npos) << window_depends;
  EXPECT_NE(window_depends.find("libsdl2-2.0-0"), std::string::npos) << window_depends;
  // Each package's summary is its own.
  const auto summary = [&](const std::string& deb) {
    const std::string d = field(deb, "Description");
    return d.substr(0, d.find('\n'));
  };
  EXPECT_NE(summary(programs_), summary(window_));
}

// No error, and no warning but the one CPack's maintainer scripts bring:
// they call ldconfig for any library below /usr/lib, also a module that
// only the programs load.
TEST_F(Packages, LintianFindsNoErrorAndNoWarningButCPacksLdconfigCall) {
  std::vector<std::string> argv = {VGA_LINTIAN, "--no-tag-display-limit"};
  for (const auto& deb : packages()) argv.push_back(deb);
  const auto r = harness::run_command(argv, {});
  std::istringstream lines(r.out);
  std::string line;
  int findings = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) {
      const bool accepted = line.rfind("W: chaos-demos-window: maintscript-calls-ldconfig ", 0) == 0;
      EXPECT_TRUE(accepted) << line;
      ++findings;
    }
  }
  EXPECT_TRUE(r.status == 0 || findings > 0) << "lintian failed: " << r.out << r.err;
}

TEST_F(Packages, UnpackedTheirProgramsDrawTheBuildsPicturesAndFindTheirModule) {
  TempDir root;
  for (const auto& deb : packages()) {
    const auto r = harness::run_command({VGA_DPKG_DEB, "--extract", deb, root.path()}, {});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const auto& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const auto run = installed::run_installed(root.file(std::string("usr/games/") + p.name), p.name);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(installed::pixel_difference(run.picture, installed::picture_of_build(p.name)), "");
  }
  if (!VGA_WINDOW_BUILT) return;
  TempDir folder;
  const auto window =
      installed::run_with_trees_hidden({root.file("usr/games/invifs")}, {{{"VGA_OUTPUT", "window"}}, "", folder.path()});
  EXPECT_EQ(window.status, 1);
  EXPECT_EQ(window.err.rfind("vga: no display: ", 0), 0u) << window.err;
  EXPECT_EQ(window.err.find("is not installed beside this program"), std::string::npos) << window.err;
}

TEST_F(Packages, ManualPageInThePackageReadsClean) {
  TempDir root;
  const auto x = harness::run_command({VGA_DPKG_DEB, "--extract", programs_, root.path()}, {});
  ASSERT_EQ(x.status, 0) << x.err;
  const auto r = harness::run_command({VGA_MANDOC, "-T", "lint", root.file("usr/share/man/man6/chaos-demos.6.gz")}, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

// The latest entry of the changelog names the version being packaged, as
// Debian's tools expect of a package's changelog.
TEST(Changelog, LatestEntryIsTheProjectsVersion) {
  std::ifstream in(installed::kSourceDir + "/packaging/changelog");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.substr(0, first.find(')') + 1), "chaos-demos (" + installed::kVersion + ")");
}

}  // namespace
