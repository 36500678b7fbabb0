// The keyboard over standard input, when there is no window.
//
// A terminal is switched to a mode without echo and line buffering while
// graphics are on, and put back exactly as it was afterwards (TCSANOW: a key
// waiting in the terminal stays there for the next reader); signals.h keeps
// it so on signals and job-control stops. Input that is not a terminal:
// every byte is a key and the end of the input counts as one. Testing for a
// key never reads it.
#pragma once

#include "outputs/output.h"

namespace vga {

class StdinKeys : public KeySource {
 public:
  ~StdinKeys() override { leave_raw_mode(); }

  void enter_raw_mode();
  void leave_raw_mode();

  bool poll(bool may_sleep) override;
  int read() override;

 private:
  bool raw_ = false;
};

}  // namespace vga
