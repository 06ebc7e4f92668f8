// Linux forms of the platform layer (see platform.h for the Windows ones).
#include "core/platform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace kestrava::platform {

std::optional<bool> game_process_running(std::string_view) { return false; }  // TODO(foundation)

std::optional<std::string> registry_string(RegistryRoot, std::string_view, std::string_view) {
  return std::nullopt;
}

Result<ChildResult> run_child(const std::string&, const std::vector<std::string>&,
                              const std::vector<std::pair<std::string, std::string>>&) {
  return fail("TODO(foundation)");
}

Result<void> open_with_default_handler(const std::string&) { return fail("TODO(foundation)"); }

// An unreadable link sets ec and gives an empty path, so failure shows as an empty string and not
// as an exception.
std::string current_executable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

Result<Library> load_library(const std::string& path) {
  // RTLD_NOW resolves every undefined function here, so a missing one fails the load instead of a
  // later call; RTLD_LOCAL keeps the library's symbols out of later loads.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(why ? why : "the library could not be loaded");
  }
  return Library{handle};
}

// A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the whole
// program.
void* library_symbol(const Library& library, const char* name) {
  return library.handle ? ::dlsym(library.handle, name) : nullptr;
}

}  // namespace kestrava::platform
