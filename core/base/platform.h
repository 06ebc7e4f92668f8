// The platform layer: the few facilities that differ between Windows and
// Linux. Everything else uses portable libraries directly.
//
// Windows behaviour the program expects (for a later platform_windows.cc):
// - game_process_running: the process list (tasklist /FI "IMAGENAME eq
//   loamvale.exe" /NH /FO CSV, run without a console window), its output
//   lower-cased and searched for the image name.
// - registry_string: HKEY_CURRENT_USER / HKEY_LOCAL_MACHINE string values,
//   e.g. Software\Valve\Steam "SteamPath".
// - run_child: CreateProcess with CREATE_NO_WINDOW, empty stdin, stdout
//   captured, stderr discarded, the given variables added to the environment.
// - open_with_default_handler: ShellExecute "open"; its error text when no
//   handler can open the target.
// - load_library / library_symbol: LoadLibraryW / GetProcAddress.
// The Linux forms read /proc (a process matches by its name or its argv[0]
// base name; ended, unreaped processes do not count), answer no registry
// values, use posix_spawn (PATH searched when the program has no slash) and
// xdg-open, else "gio open", as an argv vector, never a shell, not waited for,
// and dlopen.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/user_error.h"

namespace kestrava::platform {

// Whether a process with this image name (any letter case) runs; nullopt when
// the process list cannot be read. On Linux a process matches by its name or
// by the base name of its argv[0] (the game under Proton looks like that).
std::optional<bool> game_process_running(std::string_view image_name);

enum class RegistryRoot { current_user, local_machine };
// A string value of the registry; always nullopt on Linux.
std::optional<std::string> registry_string(RegistryRoot root, std::string_view key,
                                           std::string_view value);

struct ChildResult {
  int exit_status = -1;     // -1 when the child did not end normally
  std::string stdout_text;  // everything the child wrote to standard output
};
// Starts program with argv (argv[0] included), the current environment plus
// extra_env, empty standard input, standard error discarded; waits for it.
Result<ChildResult> run_child(const std::string& program, const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& extra_env);

// Opens a folder, file or URL with the desktop's default handler.
Result<void> open_with_default_handler(const std::string& target);

// Path of the running executable.
std::string current_executable();

// A loaded shared library; never unloaded (the program ends soon after).
struct Library {
  void* handle = nullptr;
};
Result<Library> load_library(const std::string& path);
void* library_symbol(const Library& library, const char* name);

}  // namespace kestrava::platform
