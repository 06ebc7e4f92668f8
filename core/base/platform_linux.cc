// Linux forms of the platform layer (see platform.h for the Windows ones).
//
// Children are started with posix_spawn and hand-built argv/envp; every pipe
// is made with O_CLOEXEC so a child started by one thread never inherits the
// pipe of a child started by another (which would keep that pipe open and
// block its reader).
#include "core/base/platform.h"
#include "core/base/text.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace kestrava::platform {
namespace {

// The last component of a program path; Windows paths (the game under Proton)
// separate with backslashes.
std::string_view base_name(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A process that has ended but is not yet reaped keeps its name; it no longer
// runs, so it does not count.
bool is_zombie(const std::string& pid_dir) {
  const std::string stat = read_small_file(pid_dir + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool process_matches(const std::string& pid_dir, std::string_view image_name) {
  if (is_zombie(pid_dir)) return false;
  std::string comm = read_small_file(pid_dir + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (equal_ignoring_ascii_case(comm, image_name)) return true;
  const std::string cmdline = read_small_file(pid_dir + "/cmdline");
  const std::string_view argv0(cmdline.c_str());  // up to the first NUL
  return !argv0.empty() && equal_ignoring_ascii_case(base_name(argv0), image_name);
}

// Owns the file actions and attributes of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  SpawnSetup() { posix_spawn_file_actions_init(&actions); }
  ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Names of the variables the program set for itself (set_own_variable).
std::mutex own_variables_mutex;
std::set<std::string, std::less<>> own_variables;

// The environment the program was started with (the current one without
// its own variables) with extra variables added, replacing any of the same
// name.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
  std::set<std::string, std::less<>> replaced;
  {
    std::lock_guard lock(own_variables_mutex);
    replaced = own_variables;
  }
  for (const auto& [name, value] : extra_env) replaced.insert(name);
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (!replaced.contains(name)) env.emplace_back(text);
  }
  for (const auto& [name, value] : extra_env) env.push_back(name + "=" + value);
  return env;
}

// Starts program (searched on PATH when it has no slash) with the given
// standard streams; answers the child's pid or the errno of the failure.
std::expected<pid_t, int> spawn(const std::string& program, std::vector<std::string> argv,
                                std::vector<std::string> env, int stdout_fd) {
  SpawnSetup setup;
  int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = stdout_fd >= 0
             ? posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, STDOUT_FILENO)
             : posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (rc != 0) return std::unexpected(rc);
  auto argv_pointers = pointers_to(argv);
  auto env_pointers = pointers_to(env);
  pid_t pid = -1;
  rc = posix_spawnp(&pid, program.c_str(), &setup.actions, nullptr, argv_pointers.data(),
                    env_pointers.data());
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


// Openers end once the desktop has launched the handler; one still running
// after this long is taken as launched.
constexpr auto kOpenerWait = std::chrono::seconds(3);
constexpr auto kOpenerPoll = std::chrono::milliseconds(20);

// The exit statuses xdg-open documents; other openers give only a status.
// (Their error output is not read: a launched program inherits it and would
// meet a closed pipe once we stop reading.)
UserError opener_error(const std::string& program, int status) {
  const char* why = nullptr;
  if (program == "xdg-open") {
    switch (status) {
      case 1: why = "error in command line syntax"; break;
      case 2: why = "the file or folder does not exist"; break;
      case 3: why = "no program to open it with was found"; break;
      case 4: why = "opening it failed"; break;
      default: break;
    }
  }
  const std::string ended = status < 0 ? "ended abnormally" : "ended with status " + std::to_string(status);
  return why ? user_error(program + ": " + why + " (" + ended + ")") : user_error(program + " " + ended);
}

struct OpenerFailure {
  bool installed = true;
  UserError error;
};

// Runs one opener: success when it ends with status 0 or is still running
// after kOpenerWait (then reaped in the background); its failure otherwise.
std::expected<void, OpenerFailure> run_opener(const std::vector<std::string>& argv) {
  auto pid = spawn(argv.front(), argv, child_environment({}), -1);
  if (!pid) return std::unexpected(OpenerFailure{pid.error() != ENOENT, system_error(pid.error())});
  const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(*pid, &status, WNOHANG);
    if (ended == *pid) {
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (code == 0) return {};
      return std::unexpected(OpenerFailure{true, opener_error(argv.front(), code)});
    }
    if (ended < 0 && errno != EINTR) return std::unexpected(OpenerFailure{true, system_error(errno)});
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kOpenerPoll);
  }
  // The opener may stay until the desktop program ends; reap it elsewhere.
  std::thread([child = *pid] { wait_for(child); }).detach();
  return {};
}

}  // namespace

std::optional<bool> game_process_running(std::string_view image_name) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (!*name || !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // A process that ends meanwhile simply reads as empty and does not match.
    if (process_matches(std::string("/proc/") + name, image_name)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

std::optional<std::string> registry_string(RegistryRoot, std::string_view, std::string_view) {
  return std::nullopt;
}

void set_own_variable(const std::string& name, const std::string& value) {
  std::lock_guard lock(own_variables_mutex);
  if (std::getenv(name.c_str())) return;
  if (::setenv(name.c_str(), value.c_str(), 0) == 0) own_variables.insert(name);
}

Result<ChildResult> run_child(const std::string& program, const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& extra_env,
                              const std::function<bool(std::string_view)>& sink) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  auto pid = spawn(program, argv, child_environment(extra_env), pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return std::unexpected(system_error(pid.error()));
  }
  char buffer[8192];
  bool wanted = true;
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      try {
        wanted = sink(std::string_view(buffer, static_cast<size_t>(n)));
      } catch (...) {
        ::kill(*pid, SIGKILL);
        ::close(pipe_fds[0]);
        (void)wait_for(*pid);
        throw;
      }
      if (!wanted) break;
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // A child whose output is no longer read would block on it for good.
  if (!wanted) ::kill(*pid, SIGKILL);
  ::close(pipe_fds[0]);
  ChildResult result;
  result.exit_status = wait_for(*pid);
  return result;
}

Result<ChildResult> run_child(const std::string& program, const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& extra_env) {
  std::string text;
  auto result = run_child(program, argv, extra_env, [&text](std::string_view piece) {
    text.append(piece);
    return true;
  });
  if (result) result->stdout_text = std::move(text);
  return result;
}

Result<void> open_with_default_handler(const std::string& target) {
  // xdg-open first, GIO's opener next. The target is one argv element: no
  // shell ever sees it.
  const std::vector<std::vector<std::string>> openers = {{"xdg-open", target},
                                                         {"gio", "open", target}};
  std::optional<UserError> last;
  for (const auto& argv : openers) {
    auto outcome = run_opener(argv);
    if (outcome) return {};
    // An opener that is not installed says less than one that ran and failed.
    if (outcome.error().installed || !last) last = std::move(outcome.error().error);
  }
  return std::unexpected(std::move(*last));
}

int current_process_id() { return static_cast<int>(::getpid()); }

std::string current_executable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

Result<Library> load_library(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(why ? why : "the library could not be loaded");
  }
  return Library{handle};
}

void* library_symbol(const Library& library, const char* name) {
  return library.handle() ? ::dlsym(library.handle(), name) : nullptr;
}

void free_library(Library& library) {
  if (void* handle = std::exchange(library.handle_, nullptr)) ::dlclose(handle);
}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    free_library(*this);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Library::~Library() { free_library(*this); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(handle_);
}

Result<FileLock> lock_path(const std::filesystem::path& path, LockKind kind, bool wait) {
  // O_RDONLY opens a folder as well as a file; flock needs no write access.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(system_error(errno));
  FileLock lock(fd);
  const int operation = (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && !wait) return FileLock();
    return std::unexpected(system_error(errno));
  }
  return lock;
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  // Some file systems cannot flush a folder on its own; their renames are
  // as durable as they get.
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL && err != EROFS) return std::unexpected(system_error(err));
  return {};
}

std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

std::optional<uint64_t> address_space_headroom() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // The first field of statm is the mapped size in pages.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return std::nullopt;
  const uint64_t mapped = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t bound = limit.rlim_cur;
  return mapped < bound ? bound - mapped : 0;
}

}  // namespace kestrava::platform
