// The program's entry: the first argument picks the mode before anything else
// is set up, so the checker and the Steam child never meet the window's
// single-instance guard.
#include "app/modes.h"

int main(int argc, char** argv) {
  if (const auto status = kestrava::run_command_line_mode(argc, argv)) return *status;
  return kestrava::run_window_app(argc, argv);
}
