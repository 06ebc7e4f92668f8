#include <cstdio>

#include "app/modes.h"

namespace kestrava {

int run_check_mode(const std::vector<std::string>&) {
  std::puts("");  // TODO(checker)
  return 0;
}

}  // namespace kestrava
