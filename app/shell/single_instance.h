// The single-instance guard of the window application, without D-Bus.
//
// The first instance holds an exclusive lock on "instance.lock" and listens
// on the Unix socket "instance.sock", both in a private folder (mode 0700,
// owned by the user): "kestrava-companion" under XDG_RUNTIME_DIR, else
// "kestrava-companion-UID" in the system's temporary folder. A later launch
// finds the lock taken, connects, asks the first to show itself ("show"),
// waits for its "ok" and ends. The lock dies with its process, so a crashed
// instance never blocks the next start; a stale socket file is replaced.
//
// Thread safety: an InstanceGuard is used from one thread (the main loop).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/base/user_error.h"

namespace kestrava {

class InstanceGuard {
 public:
  InstanceGuard(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) = delete;
  InstanceGuard(const InstanceGuard&) = delete;
  ~InstanceGuard();

  // Non-blocking; becomes readable when a later launch connects.
  int listen_fd() const { return listen_fd_; }
  // Answers every launch that is waiting: calls on_show once for each that
  // asked to be shown. Never blocks for long on a silent peer.
  void serve_pending(const std::function<void()>& on_show);

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

// The folder for the lock and the socket, created when missing and refused
// when it is not a private folder of this user.
Result<std::filesystem::path> instance_folder();

// Claims the first place in the folder. nullopt: another instance runs and
// was asked to show itself, so this launch should end.
Result<std::optional<InstanceGuard>> claim_single_instance(const std::filesystem::path& folder);

}  // namespace kestrava
