// cellrule: the history of a one-dimensional totalistic cellular automaton.
//
// Asks in text mode for a rule number: bit k (k = 0 to 5) is the new state of
// a cell whose five-cell neighbourhood (the cell and two on either side)
// holds k live cells. 639 cells start at random; each generation is one
// screen line, live cells in light magenta, from line 0 down; two dead cells
// on either side stay dead. 481 generations, the last two below the screen.
// Then a wait for a key (left unread) and exit status 0, the screen left in
// graphics. A number that cannot be read ends the program before graphics,
// with status 106.
#include <cstdint>

#include "vga/console_runtime.h"
#include "vga/graphics.h"

namespace {

int16_t rule;
int16_t tab[6];
// Cells 2 to 640 are the automaton, shown at columns 1 to 639; cells 0, 1,
// 641 and 642 are the dead boundary.
int16_t cell[643], next[643];
int16_t i, k, m, q, s;
int16_t gdriver = 0, gmode;

}  // namespace

int main() {
  using namespace vga;

  write_line("Produktionsregel (gerade ganze Zahl 0..64) eingeben! ");
  write_line("z.B.eine der Zahlen 18 26 28 30 34 38");
  rule = read_integer();

  initgraph(&gdriver, &gmode, "\\tp\\bgi");
  setgraphmode(gmode);
  seed_from_time_of_day();

  // Only bits 0 to 5 count. Of a negative rule the halving would make
  // entries of -1, cells of -1 and sums outside the table, so its low six
  // bits are taken, as for rules of 64 and up.
  m = rule & 63;
  for (k = 0; k <= 5; k++) {
    q = m / 2;
    tab[k] = m - 2 * q;
    m = q;
  }

  cell[0] = 0;
  cell[1] = 0;
  cell[641] = 0;
  cell[642] = 0;

  for (i = 2; i <= 640; i++) {
    cell[i] = random_below(2);
    if (cell[i] == 1) putpixel(i - 1, 0, 13);
  }

  for (k = 1; k <= 481; k++) {
    for (i = 2; i <= 640; i++) {
      s = cell[i - 2] + cell[i - 1] + cell[i] + cell[i + 1] + cell[i + 2];
      next[i] = tab[s];
    }
    for (i = 2; i <= 640; i++) {
      cell[i] = next[i];
      if (cell[i] == 1) putpixel(i - 1, k, 13);
    }
  }

  while (!key_waiting()) {
  }
  return 0;
}
