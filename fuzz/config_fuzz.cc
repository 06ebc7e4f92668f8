// The settings file's reader over any bytes: it never fails, and a settings
// record it reads writes back to a text that reads to the same record.
#include <cstdint>

#include "app/app_state.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Config config = parse_config(fuzz::as_text(data, size));
  if (auto text = config_text(config)) {
    Config again = parse_config(*text);
    FUZZ_CHECK(again.game_dir == config.game_dir);
    FUZZ_CHECK(again.profile_dir == config.profile_dir);
  }
  return 0;
}
