// Unit-test helper: a test authority made at test time and a loopback HTTPS
// server (tests/e2e/loopback_https.py) running as a child of the test. The server
// ends when its standard input is closed, i.e. when the LoopbackHttps value
// is destroyed. Header-only, since only the test binary knows the source
// folder. Not thread-safe; one test owns each value.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/fileops.h"

extern char** environ;

namespace kestrava::testing {

inline std::string loopback_script() { return std::string(KESTRAVA_SOURCE_DIR) + "/tests/e2e/loopback_https.py"; }

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs argv (searched on PATH) and answers its exit status.
inline int run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh authority with a certificate for 127.0.0.1 signed by it.
struct TestAuthority {
  TempDir dir;
  std::string ca_pem;
  std::filesystem::path ca_file, cert, key;
  // Signed by the same authority, for another host name only.
  std::filesystem::path other_host_cert, other_host_key;

  bool make() {
    auto made = make_temp_dir();
    if (!made) return false;
    dir = std::move(*made);
    if (run_tool({"python3", loopback_script(), "make-ca", dir.path().string()}) != 0) return false;
    ca_file = dir.path() / "ca.pem";
    cert = dir.path() / "server.pem";
    key = dir.path() / "server.key";
    other_host_cert = dir.path() / "elsewhere.pem";
    other_host_key = dir.path() / "elsewhere.key";
    ca_pem = read_text_file(ca_file);
    return !ca_pem.empty();
  }
};

class LoopbackHttps {
 public:
  LoopbackHttps() = default;
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;
  ~LoopbackHttps() { stop(); }

  // Starts the server with the authority's certificate; extra arguments go to
  // "serve" (--details FILE, --log FILE).
  bool start(const TestAuthority& authority, const std::vector<std::string>& extra = {}) {
    return start(authority.cert, authority.key, extra);
  }

  bool start(const std::filesystem::path& cert, const std::filesystem::path& key,
             const std::vector<std::string>& extra = {}) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) return false;
    if (pipe(from_child) != 0) return false;
    std::vector<std::string> argv = {"python3", loopback_script(), "serve", "--cert", cert.string(), "--key",
                                     key.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    stdin_fd_ = to_child[1];
    if (spawned != 0) {
      pid_ = -1;
      close(from_child[0]);
      return false;
    }
    std::string line;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    close(from_child[0]);
    port_ = std::atoi(line.c_str());
    return port_ > 0;
  }

  void stop() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "https://" + host() + path; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace kestrava::testing
