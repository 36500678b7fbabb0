// lbush: a bush grown by a bracketed Lindenmayer system.
//
// The axiom "F" and the production F -> "FF-[-F+F+F]+[+F-F-F]" give the bush
// as their fourth generation, which is never written out: the main routine
// rewrites the symbols depth first from an explicit stack of symbols tagged
// with their generation, and hands each symbol of generation 4 to the turtle
// as soon as it comes to the top. The turtle draws a step for "F", turns for
// "+" and "-", saves its state at "[" and gets it back at "]", where the
// colour moves on through blue, cyan and green. Under a frame and a title;
// then a wait for a key (left unread), back to text mode, exit status 0.
#include <cmath>
#include <cstdint>
#include <string>

#include "vga/console_runtime.h"
#include "vga/graphics.h"

namespace {

// Turtle state: position in turtle units (y grows upwards), heading in
// radians counter-clockwise from the x direction. Screen positions are
// Round(200 x) + 280 and -Round(180 y), rounded half away from zero to a
// 32-bit integer whose low 16 bits are passed on.
double x, y, phi, dphi, step;
int16_t colour;

std::string rule;
int16_t len;

// The symbol stack: sym[1..sp] with the generation of each entry in lev.
char sym[256];
int16_t lev[251];
int16_t sp, level;
char ch;
int16_t j;

// The turtle stack: saved x, y and phi at positions 1..tsp.
double xs[17], ys[17], phis[17];
int16_t tsp;

int16_t gdriver = 0, gmode;

// Draws the symbol ch.
void turtle() {
  using namespace vga;
  moveto(static_cast<int16_t>(round_half_away(200 * x) + 280), static_cast<int16_t>(-round_half_away(180 * y)));
  switch (ch) {
    case '+':
      phi = phi + dphi;
      break;
    case '-':
      phi = phi - dphi;
      break;
    case 'F':
      x = x + std::cos(phi) * step;
      y = y + std::sin(phi) * step;
      lineto(static_cast<int16_t>(round_half_away(200 * x) + 280), static_cast<int16_t>(-round_half_away(180 * y)));
      break;
    case '[':
      tsp = tsp + 1;
      xs[tsp] = x;
      ys[tsp] = y;
      phis[tsp] = phi;
      break;
    case ']':
      x = xs[tsp];
      y = ys[tsp];
      phi = phis[tsp];
      tsp = tsp - 1;
      moveto(static_cast<int16_t>(round_half_away(200 * x) + 280), static_cast<int16_t>(-round_half_away(180 * y)));
      colour = (colour + 1) % 3 + 1;
      setcolor(colour);
      break;
    default:
      break;
  }
}

}  // namespace

int main() {
  using namespace vga;

  initgraph(&gdriver, &gmode, "\\tp\\bgi");
  setgraphmode(gmode);
  rectangle(0, 0, 639, 479);
  moveto(5, 5);
  outtext("Diruv nach Lindenmayer");

  rule = "FF-[-F+F+F]+[+F-F-F]";
  len = static_cast<int16_t>(rule.length());
  x = 0;
  y = -2.5;
  phi = 1.5707963268;
  dphi = 0.4487989505;
  step = 0.04;
  sym[1] = 'F';
  lev[1] = 0;
  sp = 1;
  level = 0;
  tsp = 0;
  colour = 1;
  setcolor(1);

  while (sp > 0) {
    // Rewrite the top entry until a symbol of generation 4 is on top.
    while (level < 4) {
      ch = sym[sp];
      level = lev[sp] + 1;
      sp = sp - 1;
      if (ch == 'F') {
        // From the rule's last character to its first, so the first is on top.
        for (j = 0; j <= len - 1; j++) {
          sp = sp + 1;
          sym[sp] = rule[len - j - 1];
          lev[sp] = level;
        }
      }
      if (ch == '+' || ch == '-' || ch == '[' || ch == ']') {
        sp = sp + 1;
        sym[sp] = ch;
        lev[sp] = level;
      }
    }
    ch = sym[sp];
    turtle();
    sp = sp - 1;
    if (sp > 0) level = lev[sp];
  }

  while (!key_waiting()) {
  }
  closegraph();
  restore_text_mode();
  return 0;
}
