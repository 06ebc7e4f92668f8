// The mod folder check over generated folders: the input is a bundle (see
// fuzz_support.h) of mod files. The check only reads and never fails.
#include <cstdint>

#include "core/checker/check.h"
#include "core/checker/check_report.h"
#include "fuzz/fuzz_support.h"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return -1;
  const auto& scratch = fuzz::fresh_scratch();
  auto folder = scratch / "mod";
  std::filesystem::create_directory(folder);
  fuzz::write_bundle(folder, fuzz::parse_bundle(fuzz::as_text(data, size)));
  Report report = check_mod_folder(folder);
  for (const auto& issue : report.issues) FUZZ_CHECK(!issue.text.empty());
  return 0;
}
