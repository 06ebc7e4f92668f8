// The platform layer: the few facilities that differ between Windows and
// Linux. Everything else uses portable libraries directly.
//
// Windows behaviour the program expects (for later platform_windows*.cc files):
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
// - current_executable: GetModuleFileNameW(nullptr, ...); current_process_id:
//   GetCurrentProcessId.
// - load_library / library_symbol / Library's end: LoadLibraryW /
//   GetProcAddress / FreeLibrary.
// - lock_path: LockFileEx on the file (a folder is opened with
//   FILE_FLAG_BACKUP_SEMANTICS); sync_folder: nothing (NTFS commits a
//   rename with its metadata); free_disk_bytes: GetDiskFreeSpaceExW.
// - file_status: GetFileAttributesExW (a reparse point is the link; following
//   it, CreateFileW with FILE_FLAG_BACKUP_SEMANTICS and
//   GetFileInformationByHandle).
// - write_new_file_synced, rename_path, rename_no_replace, remove_file,
//   make_locked_private_folder, claim_copy_target, copy_file_bytes:
//   CreateFileW with CREATE_ALWAYS / CREATE_NEW, WriteFile then
//   FlushFileBuffers, MoveFileExW (with MOVEFILE_REPLACE_EXISTING for
//   rename_path, without it for rename_no_replace), DeleteFileW,
//   CreateDirectoryW with a security descriptor granting only the user,
//   CopyFileW-like read and write loops; errors are the Windows error mapped
//   to the C error numbers. The new file and folder are created with a
//   share mode that keeps others from deleting them while the handle (the
//   answered lock) is open, so there is no moment without the lock;
//   remove_if_unlocked: DeleteFileW, a sharing violation answering
//   EWOULDBLOCK.
// - create_empty_file, sync_file, InputFile: CreateFileW, FlushFileBuffers,
//   GetFileSizeEx and ReadFile (the handle kept in place of the descriptor).
// - ReadDescriptor: _wopen. OutputFile, TreeWriter: handles opened relative
//   to their parent's (NtCreateFile with a root directory handle and
//   FILE_OPEN_REPARSE_POINT refused), so no step follows a link.
// - folder_names, remove_entry: FindFirstFileW / FindNextFileW, DeleteFileW
//   then RemoveDirectoryW.
// - read_regular_file: CreateFileW with FILE_SHARE_READ | FILE_SHARE_WRITE |
//   FILE_SHARE_DELETE, GetFileType == FILE_TYPE_DISK and not a folder, then
//   ReadFile; a named pipe or device in the file's place is refused unread.
// The Linux forms of the files (platform_files_linux.cc) use stat, lstat,
// open (with O_NONBLOCK then fstat for read_regular_file), fsync, renameat2
// with RENAME_NOREPLACE, and openat / mkdirat with O_NOFOLLOW for TreeWriter;
// a new file or folder is locked with flock after it is made and then
// checked to be still the one its name gives (a cleaner may have taken it
// in between, and then it is made again under another name).
// The Linux forms of the rest (platform_linux.cc) read /proc (a process
// matches by its name or its argv[0] base name; ended, unreaped processes do
// not count), answer no registry
// values, use posix_spawn (PATH searched when the program has no slash) and
// xdg-open, then "gio open", as an argv vector, never a shell; each opener is
// waited for up to 3 s (one still running then counts as launched) and a
// failing one passes to the next. dlopen / dlclose, flock, fsync of the
// folder and statvfs.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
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
// Starts program with argv (argv[0] included), the current environment
// (without the variables of set_own_variable) plus extra_env, empty standard
// input, standard error discarded; waits for it.
Result<ChildResult> run_child(const std::string& program, const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& extra_env);
// The same, handing each piece of standard output to sink as it arrives
// instead of keeping it (stdout_text stays empty). When sink answers false,
// nothing more is read and the child is ended (killed) before the wait.
Result<ChildResult> run_child(const std::string& program, const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& extra_env,
                              const std::function<bool(std::string_view)>& sink);

// Opens a folder, file or URL with the desktop's default handler, trying its
// ways of launching in turn; when none works, the last one's error text (on
// Linux what the opener's exit status means). Blocks for up to a few seconds.
Result<void> open_with_default_handler(const std::string& target);

// Path of the running executable.
std::string current_executable();

// This process's id.
int current_process_id();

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

// Address space this process may still map under a limit set on it (the
// limit less what is mapped now), or nothing when it has no such limit.
std::optional<uint64_t> address_space_headroom();

// Bytes an unprivileged writer may still use on the file system of path.
std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path);

enum class FileKind { regular, folder, link, other };
struct FileStatus {
  FileKind kind = FileKind::other;
  uint64_t size = 0;         // in bytes, as the system reports it
  std::timespec modified{};  // the last change of the content
  uint32_t mode = 0;         // permission bits
};
enum class Links { follow, keep };
// What the path names, following a last symbolic link or not. Fails with the
// system's error number when it names nothing or cannot be looked at.
std::expected<FileStatus, int> file_status(const std::filesystem::path& path, Links links);

// For tree walks that keep one path text (a path object holds every
// component again, so a walk thousands of levels deep would make one per
// entry). The names in a folder, "." and ".." left out, in the order the
// system lists them; the listing is closed before the answer. Fails with the
// system's error number (ENOMEM when the names do not fit in memory).
std::expected<std::vector<std::string>, int> folder_names(const std::string& folder);
// Removes a file or link (never followed) or an empty folder; ENOTEMPTY for
// a folder that still holds entries. Allocates nothing.
int remove_entry(const std::string& path);

struct RegularFileRead {
  std::string bytes;       // at most limit bytes
  uint64_t size_at_open;   // the file's size when it was opened
};
// At most limit bytes of a regular file, read in one pass (a file that grows
// meanwhile is still cut at limit). Opened without blocking, so a FIFO or
// device in the file's place never stalls the reader; when the size at
// opening is over refuse_above, nothing is read. Fails with the system's
// error number: EISDIR for a folder, EINVAL for anything else that is not a
// regular file.
std::expected<RegularFileRead, int> read_regular_file(const std::filesystem::path& path, uint64_t limit,
                                                     uint64_t refuse_above = UINT64_MAX);

// The functions below answer 0 or the system's error number of the failure.

// Creates a file of its own from path_template, whose name ends in "XXXXXX"
// (replaced by the name made, which no other writer gets), writes every
// byte with mode 0644 and flushes it to the disk before answering. The file
// holds its own exclusive lock (as lock_path) from before its first byte
// until the answered lock ends, so remove_if_unlocked never takes a live
// writer's file: keep it past the rename that gives the file its place. On a
// failure after the file was made it is removed again; answers the
// system's error number.
std::expected<FileLock, int> write_new_file_synced(std::string& path_template, std::string_view bytes);
// Removes a regular file (never a link or folder) only when its lock can be
// taken at once, and only while the path still names the file so locked:
// EWOULDBLOCK when another holder (a live writer) has it.
int remove_if_unlocked(const std::filesystem::path& path);
// Renames, replacing an existing target file.
int rename_path(const std::filesystem::path& source, const std::filesystem::path& target);
// Renames without ever replacing an existing target (EEXIST then). File
// systems without such a rename get a hard link for files and a check before
// a plain rename for folders.
int rename_no_replace(const std::filesystem::path& source, const std::filesystem::path& target);
// Removes a file or link (never a folder).
int remove_file(const std::filesystem::path& path);
// Creates target exclusively, as a folder or an empty file like source is,
// so a failed copy removes only what it made itself. Answers whether it made
// the target (false for a source that is neither a folder nor a regular file).
std::expected<bool, int> claim_copy_target(const std::filesystem::path& source,
                                           const std::filesystem::path& target);
// Copies one regular file over target (replacing it) and gives it the
// permission bits mode; EEXIST when target is the source itself.
int copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& target, uint32_t mode);
// Creates the file empty (mode 0644), or cuts an existing one to nothing.
int create_empty_file(const std::filesystem::path& path);
// Flushes the file's bytes to the disk; 0 as well when it cannot be opened
// for that (whatever uses it next reports why).
int sync_file(const std::filesystem::path& path);

// A file open for reading, read in pieces; closed with the object.
class InputFile {
 public:
  static std::expected<InputFile, int> open(const std::filesystem::path& path);
  // Only a regular file, opened without blocking (as read_regular_file), so
  // a FIFO or device in its place is refused unread.
  static std::expected<InputFile, int> open_regular(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();
  // The file's size when it was opened.
  uint64_t size_at_open() const { return size_at_open_; }
  // Up to buffer.size() bytes; 0 at the end of the file.
  std::expected<size_t, int> read(std::span<char> buffer);
  // Up to buffer.size() bytes from offset, the file position left alone; 0
  // at or past the end.
  std::expected<size_t, int> read_at(uint64_t offset, std::span<char> buffer);

 private:
  InputFile(int handle, uint64_t size) : handle_(handle), size_at_open_(size) {}
  int handle_;
  uint64_t size_at_open_;
};

// Creates a folder only its owner may enter and takes its exclusive lock (as
// lock_path), held while the answered lock lives. A cleaner that takes the
// lock before its maker did and removes the folder leaves the maker EEXIST,
// as for a taken name, so the maker tries another name and never works in a
// folder that is gone.
std::expected<FileLock, int> make_locked_private_folder(const std::filesystem::path& path);

// A C runtime file descriptor open for reading, for libraries that take one
// (libzip's zip_fdopen); closed with the object unless released.
class ReadDescriptor {
 public:
  static std::expected<ReadDescriptor, int> open(const std::filesystem::path& path);
  ReadDescriptor(ReadDescriptor&& other) noexcept;
  ReadDescriptor& operator=(ReadDescriptor&&) = delete;
  ~ReadDescriptor();
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release();

 private:
  explicit ReadDescriptor(int fd) : fd_(fd) {}
  int fd_;
};

// A file being written; closed with the object.
class OutputFile {
 public:
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();
  // Every byte, a short write continued; the system's error otherwise.
  Result<void> write(std::string_view bytes);
  // Closes now and reports a failed close (a late write error).
  Result<void> close();

 private:
  friend class TreeWriter;
  explicit OutputFile(int handle) : handle_(handle) {}
  int handle_;
};

// Creates folders and files below one destination folder, each step relative
// to an open handle on its parent and never through a link, so an entry can
// only ever land inside the destination. No path below it may outgrow the
// system's longest path (later steps work on whole paths).
class TreeWriter {
 public:
  // Creates the destination with its missing ancestors.
  static Result<TreeWriter> open(const std::filesystem::path& destination);
  TreeWriter(TreeWriter&& other) noexcept;
  TreeWriter& operator=(TreeWriter&&) = delete;
  ~TreeWriter();
  // The folder with all missing ancestors; the system's error alone.
  Result<void> make_folder(const std::filesystem::path& relative);
  // Creates or truncates the file (opened without blocking); a failure names
  // the target path.
  Result<OutputFile> create_file(const std::filesystem::path& relative);

 private:
  TreeWriter(std::filesystem::path destination, int root) : destination_(std::move(destination)), root_(root) {}
  bool too_long(const std::filesystem::path& relative) const;
  Result<int> open_folder(const std::filesystem::path& relative);

  std::filesystem::path destination_;
  int root_ = -1;
  int cached_ = -1;  // the folder of the last entry, which the next one as a rule shares
  std::filesystem::path cached_path_;
};

}  // namespace kestrava::platform
