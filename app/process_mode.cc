// The choice of process mode, shared by the program's main and the test
// runner that stands in for it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/modes.h"

namespace kestrava {

std::optional<int> run_command_line_mode(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string first = argv[1];
  const std::vector<std::string> rest(argv + 2, argv + argc);
  if (first == "--check") return run_check_mode(rest);
  if (first == "--steam-helper") return steam_helper_main(rest);
  return std::nullopt;
}

int window_start_failure(const std::string& reason) {
  std::fprintf(stderr, "Kestrava Companion could not start: %s\n", reason.c_str());
  return 101;
}

}  // namespace kestrava
