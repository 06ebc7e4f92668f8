// The program's entry: the first argument picks the mode before anything else
// is set up, so the checker and the Steam child never meet the window's
// single-instance guard.
#include <string>
#include <vector>

#include "app/modes.h"

int main(int argc, char** argv) {
  if (argc >= 2) {
    const std::string first = argv[1];
    const std::vector<std::string> rest(argv + 2, argv + argc);
    if (first == "--check") return kestrava::run_check_mode(rest);
    if (first == "--steam-helper") return kestrava::steam_helper_main(rest);
  }
  return kestrava::run_window_app(argc, argv);
}
