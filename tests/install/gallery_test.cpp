// ./demo gallery DIR as a person calls it, from a folder of their own, with
// this build's programs: nine pictures and a page that shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "installed.h"
#include "programs.h"

namespace {

using harness::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

struct Gallery {
  TempDir caller;
  harness::RunResult result;
  std::string clock;  // the VGA_CLOCK it says it used
};

// The caller's own settings are in its environment too: they must not reach
// the pictures (a window, a trace).
void make_gallery(Gallery& g) {
  g.result = harness::run_command({"/bin/bash", installed::kSourceDir + "/demo", "gallery", "pictures"},
                                  {{{"DEMO_BIN_DIR", VGA_BIN_DIR}, {"VGA_OUTPUT", "window"}, {"VGA_TRACE", "caller-trace"}},
                                   "",
                                   g.caller.path()});
  std::smatch m;
  if (std::regex_search(g.result.out, m, std::regex("VGA_CLOCK=([0-9.]+)"))) g.clock = m[1];
}

TEST(Gallery, NineIndexedPicturesInTheCallersFolderThatItsClockDrawsAgain) {
  Gallery g;
  make_gallery(g);
  ASSERT_EQ(g.result.status, 0) << g.result.out << g.result.err;
  ASSERT_NE(g.clock, "") << g.result.out;
  EXPECT_EQ(g.caller.entries(), std::vector<std::string>{"pictures"});
  std::vector<std::string> expected = {"index.html"};
  for (const auto& p : kPrograms) expected.push_back(std::string(p.name) + ".png");
  std::sort(expected.begin(), expected.end());
  const std::string dir = g.caller.file("pictures");
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(entries(dir), expected);
  for (const auto& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const auto pic = harness::read_png(dir + "/" + p.name + ".png");
    EXPECT_EQ(pic.width, 640);
    EXPECT_EQ(pic.height, 480);
    EXPECT_EQ(pic.color_type, 3);  // indexed
    EXPECT_EQ(pic.palette.size(), 16u);
    EXPECT_EQ(pic.text.count("Title") ? pic.text.at("Title") : "", p.name);
    if (pic.text.count("Clock") != 0) {
      EXPECT_EQ(g.clock.rfind(pic.text.at("Clock"), 0), 0u) << pic.text.at("Clock");
    }
    std::string input;
    if (std::string(p.name) == "cellrule") {
      ASSERT_EQ(pic.text.count("Input"), 1u);
      input = pic.text.at("Input") + "\n";
      EXPECT_NE(g.result.out.find("cellrule with rule " + pic.text.at("Input") + " typed"), std::string::npos)
          << g.result.out;
    }
    // The clock it said, and the rule, draw the same picture again.
    const auto again = harness::run_recorded(p.name, g.clock, input);
    EXPECT_EQ(installed::pixel_difference(pic, again.picture), "");
  }
}

// At the gallery's size a rule whose history stays noise (18, the
// program's first suggestion) shows nothing: the rule shown settles into
// bands, so below the first lines nearly every pixel repeats the one above,
// and the bands are neither all live nor all dead.
TEST(Gallery, CellruleShowsARuleWhosePictureSettlesIntoBands) {
  Gallery g;
  make_gallery(g);
  ASSERT_EQ(g.result.status, 0) << g.result.out << g.result.err;
  const auto pic = harness::read_png(g.caller.file("pictures/cellrule.png"));
  ASSERT_EQ(pic.height, 480);
  int repeated = 0, live = 0, total = 0;
  for (int y = 240; y < 480; ++y) {
    for (int x = 1; x < 640; ++x) {
      repeated += pic.at(x, y) == pic.at(x, y - 1);
      live += pic.at(x, y) != 0;
      ++total;
    }
  }
  EXPECT_GT(repeated, total * 9 / 10) << "rule " << pic.text.at("Input");
  EXPECT_GT(live, total / 5) << "rule " << pic.text.at("Input");
  EXPECT_LT(live, total * 4 / 5) << "rule " << pic.text.at("Input");
}

TEST(Gallery, IndexShowsEachPictureWithItsNameAndTitleFromDiskAlone) {
  Gallery g;
  make_gallery(g);
  ASSERT_EQ(g.result.status, 0) << g.result.out << g.result.err;
  const std::string page = read_file(g.caller.file("pictures/index.html"));
  ASSERT_NE(page, "");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  for (const auto& p : kPrograms) {
    SCOPED_TRACE(p.name);
    EXPECT_NE(page.find(std::string("<img src=\"") + p.name + ".png\""), std::string::npos);
    EXPECT_NE(page.find(std::string("<code>") + p.name + "</code>"), std::string::npos);
    EXPECT_NE(page.find(html(p.summary)), std::string::npos);
    if (*p.title != '\0') {
      EXPECT_NE(page.find(html(p.title)), std::string::npos);
    }
  }
  // Nothing to fetch, nothing to run.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("//"), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
}

}  // namespace
