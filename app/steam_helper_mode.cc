// "--steam-helper": the Steam child process; its whole work is in core.
#include <iostream>

#include "app/modes.h"
#include "core/services/steam_child.h"

namespace kestrava {

int steam_helper_main(const std::vector<std::string>& rest) { return steam_helper_run(rest, std::cout); }

}  // namespace kestrava
