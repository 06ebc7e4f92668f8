// The game's run log over any bytes, both as text and as the newest log file
// of a profile: reading never fails and the problem list stays bounded.
#include <cstdint>
#include <fstream>

#include "core/base/text.h"
#include "core/library/gamelog.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  if (is_valid_utf8(bytes)) {
    GameLog log;
    parse_game_log_text(bytes, log);
    FUZZ_CHECK(log.problems.size() <= kMaxLogProblems);
  }
  (void)log_time_from_name(bytes);
  if (auto name = log_mod_name(bytes)) FUZZ_CHECK(!name->empty());

  const auto& profile = fuzz::fresh_scratch();
  std::filesystem::create_directories(profile / "log");
  std::ofstream(profile / "log" / "run.20250314-2107.log", std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto log = read_game_log(profile);
  FUZZ_CHECK(log.has_value());
  FUZZ_CHECK(log->problems.size() <= kMaxLogProblems);
  FUZZ_CHECK(log->when == "2025-03-14 21:07");
  return 0;
}
