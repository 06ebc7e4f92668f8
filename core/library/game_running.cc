#include "core/library/game.h"
#include "core/base/platform.h"

namespace kestrava {

bool is_game_running() {
  return platform::game_process_running("loamvale.exe").value_or(false);
}

}  // namespace kestrava
