// The window mode of the program: opens the window shell's module beside
// the executable and hands it the whole window application.
#include <filesystem>
#include <string>

#include "app/modes.h"
#include "app/window_module.h"
#include "core/base/platform.h"

namespace kestrava {

int run_window_app(int argc, char** argv) {
  const std::filesystem::path program = platform::current_executable();
  // A bare file name would make the loader search the library path.
  if (!program.is_absolute()) return window_start_failure("the program's own folder is unknown");
  const std::string module = (program.parent_path() / kWindowModuleFile).string();
  auto library = platform::load_library(module);
  if (!library) return window_start_failure(library.error().text());
  auto entry = reinterpret_cast<WindowEntry>(platform::library_symbol(*library, kWindowEntryName));
  if (!entry) return window_start_failure(module + " has no window entry");
  return entry(argc, argv);
}

}  // namespace kestrava
