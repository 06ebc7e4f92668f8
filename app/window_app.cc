/*
 * Answers the window mode with one stderr line and status 101.
 */
#include <cstdio>

#include "app/modes.h"

namespace kestrava {

int run_window_app(int, char**) {
  std::fputs("Kestrava Companion could not start: the window is not built yet\n", stderr);  // TODO(window)
  return 101;
}

}  // namespace kestrava
