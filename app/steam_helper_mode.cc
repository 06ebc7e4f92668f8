// "--steam-helper": the Steam child process; its whole work is in core.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "app/modes.h"
#include "core/services/steam_child.h"

namespace kestrava {
namespace {

// The child answers even when its request ends in an exception (out of
// memory, say): one error line, begun on a line of its own in case part of
// an answer was already written, and the status of a failure.
int answer_failure(const char* reason) {
  std::cout.flush();
  std::string line;
  try {
    line = "\n" + nlohmann::json{{"error", reason}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
  } catch (...) {
    line.clear();
  }
  if (line.empty()) {
    std::fputs("\n{\"error\":\"std::bad_alloc\"}\n", stdout);
  } else {
    std::fputs(line.c_str(), stdout);
  }
  std::fflush(stdout);
  return 1;
}

}  // namespace

int steam_helper_main(const std::vector<std::string>& rest) {
  try {
    return steam_helper_run(rest, std::cout);
  } catch (const std::exception& error) {
    return answer_failure(error.what());
  } catch (...) {
    return answer_failure("unknown failure");
  }
}

}  // namespace kestrava
