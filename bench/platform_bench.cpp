// How fast the platform draws. Runs headless: VGA_OUTPUT=none unless set.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "outputs/lzw.h"
#include "outputs/snapshot.h"
#include "session.h"

#include "vga/c_runtime.h"
#include "vga/graphics.h"

namespace {

void start() {
  static bool started = false;
  if (started) return;
  setenv("VGA_OUTPUT", "none", 0);
  int16_t driver = 9, mode = 2;
  vga::initgraph(&driver, &mode, " ");
  started = true;
}

// Every pixel of the screen in turn, the way a program's loop hands them
// over: the loop itself costs next to nothing.
void BM_putpixel(benchmark::State& state) {
  start();
  int x = 0, y = 0;
  for (auto _ : state) {
    vga::putpixel(x, y, x & 15);
    if (++x == 640) {
      x = 0;
      if (++y == 480) y = 0;
    }
  }
}
BENCHMARK(BM_putpixel);

void BM_line_across_screen(benchmark::State& state) {
  start();
  int y = 0;
  for (auto _ : state) {
    vga::line(0, y % 480, 639, 479 - y % 480);
    ++y;
  }
}
BENCHMARK(BM_line_across_screen);

void BM_outtext(benchmark::State& state) {
  start();
  for (auto _ : state) {
    vga::moveto(3, 3);
    vga::outtext("Dürer-Fünfeck mittels IFS");
  }
}
BENCHMARK(BM_outtext);

void BM_rand(benchmark::State& state) {
  start();
  for (auto _ : state) benchmark::DoNotOptimize(vga::rand());
}
BENCHMARK(BM_rand);

// The snapshot's encoding of a full, busy screen, without the file system.
void BM_encode_png(benchmark::State& state) {
  start();
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) vga::putpixel(x, y, (x * 7 + y * 13) % 16);
  }
  const int sink = open("/dev/null", O_WRONLY);
  const vga::SnapshotInfo info{"bench", std::string("4001"), {}, {}};
  for (auto _ : state) benchmark::DoNotOptimize(vga::encode_png(sink, vga::Session::get().framebuffer(), info));
  close(sink);
}
BENCHMARK(BM_encode_png)->Unit(benchmark::kMillisecond);

// A recording's frame: the whole screen's rectangle, 800 new points (the
// chaos game's tick at the default pace) on the transparent index, or every
// pixel busy. A recorded chaostri codes 150 of the first kind.
void BM_lzw_frame(benchmark::State& state) {
  std::vector<uint8_t> frame(640 * 480, 0);
  uint32_t seed = 1;
  for (size_t i = 0; i < frame.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    if (state.range(0) != 0 || (seed >> 16) % 384 == 0) frame[i] = static_cast<uint8_t>(state.range(0) != 0 ? seed >> 28 : 10 + 2 * ((seed >> 8) % 3));
  }
  vga::LzwCoder coder;
  for (auto _ : state) benchmark::DoNotOptimize(coder.codes(frame.data(), frame.size()).size());
}
BENCHMARK(BM_lzw_frame)->Arg(0)->Arg(1)->ArgName("busy")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
