// The one export of the window shell's module (app/window_module.h).
#include <type_traits>

#include "app/shell/window_shell.h"
#include "app/window_module.h"

extern "C" __attribute__((visibility("default"))) int kestrava_window_main(int argc, char** argv) {
  static_assert(std::is_same_v<decltype(&kestrava_window_main), kestrava::WindowEntry>);
  return kestrava::run_window_shell(argc, argv, {});
}
