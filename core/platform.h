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
// - set_own_variable: SetEnvironmentVariableW; children get an environment
//   block without the variables set through it.
// - load_library / library_symbol / Library's end: LoadLibraryW /
//   GetProcAddress / FreeLibrary.
// - lock_path: LockFileEx on the file (a folder is opened with
//   FILE_FLAG_BACKUP_SEMANTICS); sync_folder: nothing (NTFS commits a
//   rename with its metadata); free_disk_bytes: GetDiskFreeSpaceExW.
// The Linux forms read /proc (a process matches by its name or its argv[0]
// base name; ended, unreaped processes do not count), answer no registry
// values, use posix_spawn (PATH searched when the program has no slash) and
// xdg-open, then "gio open", as an argv vector, never a shell; each opener is
// waited for up to 3 s (one still running then counts as launched) and a
// failing one passes to the next. dlopen / dlclose, flock, fsync of the
// folder and statvfs.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/user_error.h"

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
// Starts program with argv (argv[0] included), the current environment
// (without the variables of set_own_variable) plus extra_env, empty standard input, standard error discarded; waits for it.
Result<ChildResult> run_child(const std::string& program, const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& extra_env);

// Opens a folder, file or URL with the desktop's default handler, trying its
// ways of launching in turn; when none works, the last one's error text (on
// Linux what the opener's exit status means). Blocks for up to a few seconds.
Result<void> open_with_default_handler(const std::string& target);

// Path of the running executable.
std::string current_executable();

// Sets a variable that the program sets for itself and the libraries it
// loads (settings read once at their start), unless it is set already: a
// value the user set stays. A variable set here is left out of the
// environment of every child started through this layer, so those children
// get the environment the program was started with. Call it before other
// threads read the environment.
void set_own_variable(const std::string& name, const std::string& value);

// A loaded shared library, owned: freed by free_library or when the value
// ends, exactly once. Symbols found in it are invalid once it is freed.
class Library {
 public:
  Library() = default;
  explicit Library(void* handle) : handle_(handle) {}
  Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();
  void* handle() const { return handle_; }

 private:
  friend void free_library(Library& library);
  void* handle_ = nullptr;
};
Result<Library> load_library(const std::string& path);
void* library_symbol(const Library& library, const char* name);
// Unloads the library now; a freed or empty value is left alone.
void free_library(Library& library);

// An advisory lock between processes (and between threads that lock through
// lock_path separately), released when the value is destroyed. It binds only
// programs that take it: nothing else is kept from the file.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int handle) : handle_(handle) {}
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  bool held() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
};

enum class LockKind { shared, exclusive };
// Locks a file (created empty when missing; its folder must exist) or an
// existing folder. With wait false, answers an empty lock (held() false)
// when another holder's lock is in the way instead of waiting for it.
Result<FileLock> lock_path(const std::filesystem::path& path, LockKind kind, bool wait);

// Flushes a folder's entries (a rename or removal done in it) to the disk.
Result<void> sync_folder(const std::filesystem::path& folder);

// Bytes an unprivileged writer may still use on the file system of path.
std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path);

}  // namespace kestrava::platform
