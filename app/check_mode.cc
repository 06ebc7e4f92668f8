// "--check" [folder]: checks one mod folder and prints its report as JSON on
// standard output. Needs no display or D-Bus: nothing of the window
// application is touched.
#include <cstdio>

#include "app/modes.h"
#include "core/checker/check.h"
#include "core/checker/check_report.h"

namespace kestrava {

int run_check_mode(const std::vector<std::string>& rest) {
  const std::filesystem::path folder = rest.empty() ? std::filesystem::path(".") : std::filesystem::path(rest.front());
  const Report report = check_mod_folder(folder);
  std::string text;
  try {
    text = check_report_pretty(report);
  } catch (...) {
    text.clear();
  }
  text += "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return has_error(report) ? 1 : 0;
}

}  // namespace kestrava
