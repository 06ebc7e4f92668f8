// kestrava-unpack: unpacks one archive for end-to-end tests of hostile
// downloads, printing {"ok": null} or {"error": TEXT}.
//   kestrava-unpack ARCHIVE DESTINATION [MAX_ENTRIES MAX_BYTES]
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/formats/unpack.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::cerr << "usage: kestrava-unpack ARCHIVE DESTINATION [MAX_ENTRIES MAX_BYTES]\n";
    return 2;
  }
  kestrava::UnpackLimits limits;
  if (argc == 5) {
    limits.max_entries = std::stoull(argv[3]);
    limits.max_bytes = std::stoull(argv[4]);
  }
  const auto result = kestrava::unpack_archive(argv[1], argv[2], limits);
  const nlohmann::json line = result ? nlohmann::json{{"ok", nullptr}} : nlohmann::json{{"error", result.error().text()}};
  std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  return 0;
}
