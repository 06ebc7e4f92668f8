#include "app/modes.h"

namespace kestrava {

int steam_helper_main(const std::vector<std::string>&) { return 1; }  // TODO(steam)

}  // namespace kestrava
