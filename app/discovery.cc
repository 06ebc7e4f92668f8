#include "app/app_state.h"

namespace kestrava {

std::optional<Game> locate_game() { return std::nullopt; }  // TODO(foundation)

}  // namespace kestrava
