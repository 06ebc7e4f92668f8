// "--check" [folder]: checks one mod folder and prints its report as JSON on
// standard output. Needs no display or D-Bus: nothing of the window
// application is touched.
#include <cstdio>

#include "app/modes.h"
#include "core/checker/check.h"
#include "core/checker/check_report.h"

namespace kestrava {

namespace {

// A check that cannot finish (out of memory, say) still answers: the empty
// report text, as when the report cannot be written, the reason on standard
// error and the status of a failed check. Nothing here allocates.
int check_could_not_finish(const char* reason) {
  std::fputs("\n", stdout);
  std::fflush(stdout);
  std::fputs("The check could not finish: ", stderr);
  std::fputs(reason, stderr);
  std::fputs("\n", stderr);
  return 1;
}

}  // namespace

int run_check_mode(const std::vector<std::string>& rest) {
  Report report;
  try {
    report = check_mod_folder(rest.empty() ? std::filesystem::path(".") : std::filesystem::path(rest.front()));
  } catch (const std::exception& error) {
    return check_could_not_finish(error.what());
  } catch (...) {
    return check_could_not_finish("unknown failure");
  }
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
