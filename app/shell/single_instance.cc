/*
 * Decides with a file lock which launch is the first and lets later launches wake it over a Unix
 * socket. claim_single_instance either returns a guard that owns the lock and the listening
 * socket, or goes through hand_over and returns nullopt. The guard's owner polls listen_fd and
 * calls serve_pending, which reads the request that hand_over wrote and answers it. The folder
 * passed to the claim is meant to come from instance_folder, which checks its owner and mode
 * first.
 */
#include "app/shell/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/base/fileops.h"

namespace kestrava {
namespace fs = std::filesystem;
namespace {

// The newline is part of the protocol: it ends read_line before its time is up.
constexpr char kShow[] = "show\n";
constexpr char kOk[] = "ok\n";

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // One byte must stay free for the terminating zero. On Linux sun_path holds 108 bytes, so the
  // longest path is 107.
  if (text.size() >= sizeof address.sun_path) return fail(user_error("the path is too long for a socket", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Reads until a line ends, the peer closes or the time is up.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  // The deadline is fixed once, so a peer that sends byte by byte cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // No further read starts once 64 bytes have come without a final newline, which bounds what a
  // peer can make this collect.
  while (line.size() < 64 && (line.empty() || line.back() != '\n')) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  return line;
}

void write_all(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    // MSG_NOSIGNAL turns a peer that has already gone into an error return; otherwise SIGPIPE
    // could end the process.
    const ssize_t put = send(fd, text, left, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    left -= static_cast<size_t>(put);
  }
}

// Asks the running instance to show itself. The first instance may hold the
// lock a moment before it listens, so connecting is retried for a while.
Result<void> hand_over(const fs::path& socket_path) {
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int last_error = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt uses a new socket, because the state of one whose connect failed is
    // unspecified.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(system_error(errno).over("could not reach the running Kestrava Companion"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      write_all(fd, kShow);
      read_line(fd, 5000);
      close(fd);
      return {};
    }
    last_error = errno;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail(system_error(last_error).over("could not reach the running Kestrava Companion"));
}

}  // namespace

// The source is left with -1 in both fields, so its destructor closes nothing and the lock stays
// held by the new guard.
InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)), listen_fd_(std::exchange(other.listen_fd_, -1)) {}

// Closing the last descriptor of the lock file releases the lock. The socket file stays on disk,
// and the next claim removes it.
InstanceGuard::~InstanceGuard() {
  if (listen_fd_ >= 0) close(listen_fd_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

void InstanceGuard::serve_pending(const std::function<void()>& on_show) {
  for (;;) {
    // The listening socket is non-blocking, so this fails at once when the queue is empty; that is
    // how the loop ends.
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nobody else is waiting
    }
    // A peer that sends nothing costs about one second, then the next one gets its turn.
    const std::string line = read_line(fd, 1000);
    // The text must match in full: "show" without its newline neither calls on_show nor gets an
    // answer.
    if (line == kShow) {
      on_show();
      write_all(fd, kOk);
    }
    close(fd);
  }
}

Result<fs::path> instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path folder = runtime && *runtime ? fs::path(runtime) / "kestrava-companion"
                                              : system_temp_dir() / ("kestrava-companion-" + std::to_string(getuid()));
  // A folder that already exists is accepted here and examined below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(system_error(errno).over("could not create " + folder.string()));
  }
  struct stat info{};
  // lstat describes a link itself, where stat would describe its target and let the link pass as a
  // folder.
  if (lstat(folder.c_str(), &info) != 0) return fail(system_error(errno).over("could not read " + folder.string()));
  // Someone else's folder (or a link) in a shared temporary folder could
  // capture the hand-over; only a private folder of ours is used.
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    return fail(user_error("could not use " + folder.string(), "it is not a folder of this user"));
  }
  // Any group or other bit leads to a chmod: 0755 & 077 is 055, so the mode is set to 0700; 0700 &
  // 077 is 0 and nothing changes.
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return fail(system_error(errno).over("could not use " + folder.string()));
  }
  return folder;
}

Result<std::optional<InstanceGuard>> claim_single_instance(const fs::path& folder) {
  const fs::path lock_path = folder / "instance.lock";
  const fs::path socket_path = folder / "instance.sock";
  const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(system_error(errno).over("could not open " + lock_path.string()));
  // The lock is tried without waiting. EWOULDBLOCK means another instance holds it, and only then
  // is the hand-over made.
  while (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(lock_fd);
    if (error != EWOULDBLOCK) return fail(system_error(error).over("could not lock " + lock_path.string()));
    auto handed = hand_over(socket_path);
    if (!handed) return fail(handed.error());
    return std::optional<InstanceGuard>();
  }
  auto address = socket_address(socket_path);
  if (!address) {
    close(lock_fd);
    return fail(address.error());
  }
  // Done only while holding the lock; without it this could remove the socket of a running
  // instance. bind would fail with EADDRINUSE if the old file stayed.
  unlink(socket_path.c_str());  // left by an instance that ended without cleaning up
  const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      listen(listen_fd, 8) != 0) {
    const int error = errno;
    if (listen_fd >= 0) close(listen_fd);
    close(lock_fd);
    return fail(system_error(error).over("could not listen on " + socket_path.string()));
  }
  // From here on the guard owns both descriptors; every earlier return has closed them itself.
  return std::optional<InstanceGuard>(std::in_place, lock_fd, listen_fd);
}

}  // namespace kestrava
