// Shared pieces of the benchmarks: generated mod files, the physical limit
// the checker is measured against (a plain read of the bytes it must read),
// and child processes timed with their peak memory, for the reference tools
// and for our own code run alone in a fresh process.
//
// Benchmark names are "{case}:{what}". "{case}:ours" is our code; every other
// "{case}:{name}" is a reference it is divided by, and "{case}:part:{name}"
// is a share of our time. bench/table.py pairs them into the results table.
//
// Header only: every bench/*.cc is its own program. Single-threaded.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fileops.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace kestrava::bench {

namespace fs = std::filesystem;

// The benchmark's data size scale: KESTRAVA_BENCH_SCALE (a fraction such as
// 0.1 for a quick run), else 1.
inline double scale() {
  const char* text = std::getenv("KESTRAVA_BENCH_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  const double value = std::atof(text);
  return value > 0 ? value : 1.0;
}

inline uint64_t scaled(uint64_t full) {
  const auto value = static_cast<uint64_t>(static_cast<double>(full) * scale());
  return value == 0 ? 1 : value;
}

// A mono 16-bit PCM WAV of n samples of a quiet saw tone.
inline std::string wav(size_t samples) {
  const auto data = static_cast<uint32_t>(samples * 2);
  std::string out = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(22050);
  u32(44100);
  u16(2);
  u16(16);
  out += "data";
  u32(data);
  for (size_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>((i * 37) & 0x3FF));
  return out;
}

// Bytes that do not compress (like pictures and packed sounds): xorshift.
inline std::string noise(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t b = 0; b < 8 && i + b < n; ++b) out[i + b] = static_cast<char>(x >> (8 * b));
  }
  return out;
}

// Bytes that compress about as well as meshes and saves do: short runs of
// noise between repeated records.
inline std::string structured(size_t n, uint64_t seed) {
  std::string out;
  out.reserve(n + 64);
  const std::string rare = noise(4096, seed);
  size_t at = 0;
  while (out.size() < n) {
    out += "vertex ";
    out += std::to_string(out.size() % 9973);
    out += ' ';
    out.append(rare, at % 4000, 12);
    out += '\n';
    at += 13;
  }
  out.resize(n);
  return out;
}

// A packed mesh: the game's mark, then structured bytes.
inline std::string mesh(size_t n, uint64_t seed) { return "QMSH" + structured(n, seed); }

// A machine file naming its mesh, coarse shape and sounds, and enough rows
// to make the checker's rules work.
inline std::string machine_file(const std::string& name, const std::string& mesh_file,
                                const std::string& coarse_file, const std::vector<std::string>& sounds) {
  std::string text = "name = \"" + name + "\"\n\n[model]\nfile = \"" + mesh_file + "\"\ncoarse = \"" + coarse_file +
                     "\"\n\n[[body]]\nname = \"frame\"\nmass = 1200.0\n\n[[body]]\nname = \"arm\"\nmass = 300.0\n"
                     "\n[[joint]]\nname = \"pivot\"\nkind = \"hinge\"\nparent = \"frame\"\nchild = \"arm\"\n";
  if (!sounds.empty()) {
    text += "\n[[engine_voice]]\nname = \"engine\"\nidle = \"" + sounds[0] + "\"\n";
    if (sounds.size() > 1) text += "\n[[horn]]\nname = \"horn\"\nsound = \"" + sounds[1] + "\"\n";
    for (size_t i = 2; i < sounds.size(); ++i)
      text += "\n[[klonk]]\nname = \"klonk" + std::to_string(i) + "\"\nsound = \"" + sounds[i] + "\"\n";
  }
  return text;
}

inline void write(const fs::path& path, std::string_view bytes) { testing_files::write_file(path, bytes); }

// A big mod's files, about total bytes: a few big meshes and sound banks (a
// third of the bytes), and many small pictures, meshes, sounds and machine
// files in sub-folders of 200.
inline void make_mod_files(const fs::path& folder, uint64_t total) {
  const uint64_t big = total / 12;
  write(folder / "terrain.mesh", mesh(big, 1));
  write(folder / "bank1.wav", noise(big, 2));
  write(folder / "bank2.wav", noise(big, 3));
  write(folder / "yard.mesh", mesh(big, 4));
  uint64_t left = total - 4 * big;
  for (int i = 0; left > 0; ++i) {
    const std::string n = std::to_string(i);
    const fs::path dir = folder / ("part" + std::to_string(i / 200));
    std::string bytes;
    switch (i % 4) {
      case 0: bytes = noise(96 * 1024, i); write(dir / ("p" + n + ".jpg"), bytes); break;
      case 1: bytes = mesh(64 * 1024, i); write(dir / ("m" + n + ".mesh"), bytes); break;
      case 2: bytes = wav(24000); write(dir / ("s" + n + ".wav"), bytes); break;
      default:
        bytes = machine_file("M" + n, "m" + n + ".mesh", "c.coarse", {"s" + n + ".wav"});
        write(dir / ("m" + n + ".toml"), bytes);
        break;
    }
    left -= std::min<uint64_t>(left, bytes.size());
  }
}

// The physical limit of a check: every folder listed, every file opened,
// TOML and WAV files read whole and the first bytes of every other file read,
// with plain system calls on one thread. Answers the bytes read.
inline uint64_t read_checker_bytes_at(int dir_fd) {
  uint64_t total = 0;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  thread_local char buffer[1 << 16];  // the threaded reads call it at once
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      const int sub = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub >= 0) total += read_checker_bytes_at(sub);
      continue;
    }
    const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    ::fstat(fd, &st);
    const bool whole = name.ends_with(".toml") || name.ends_with(".wav");
    for (;;) {
      const ssize_t n = ::read(fd, buffer, whole ? sizeof buffer : 4);
      if (n <= 0) break;
      total += static_cast<uint64_t>(n);
      if (!whole) break;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return total;
}

inline uint64_t read_checker_bytes(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? 0 : read_checker_bytes_at(fd);
}

struct ChildRun {
  double seconds = 0;
  double peak_mb = 0;  // the child's peak resident memory, when asked for
  int status = -1;     // exit status, or -1 when it did not exit normally
};

// Runs a program to its end with standard output and error discarded. With
// peak set, the run goes through GNU time, which reports the program's own
// peak (a child spawned by this process would also count this process's
// memory at the moment of the spawn).
inline ChildRun run_child(std::vector<std::string> args, const fs::path& working_dir = {}, bool peak = false) {
  fs::path peak_file;
  if (peak) {
    std::string name = (system_temp_dir() / "kestrava-bench-peak-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd);
    peak_file = name;
    // Quiet: a non-zero exit status (a check with errors) adds no line before the figure.
    args.insert(args.begin(), {"/usr/bin/time", "-q", "-f", "%M", "-o", peak_file.string()});
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (peak) {
    if (FILE* f = std::fopen(peak_file.c_str(), "r")) {
      long kb = 0;
      if (std::fscanf(f, "%ld", &kb) == 1) run.peak_mb = static_cast<double>(kb) / 1024.0;
      std::fclose(f);
    }
    std::error_code ec;
    fs::remove(peak_file, ec);
  }
  return run;
}

// Where generated inputs that take long to make (archives) are kept:
// KESTRAVA_BENCH_DATA when set, so later runs reuse them, else a temporary
// folder removed at exit. Names given to it should carry the scale.
inline const fs::path& data_dir() {
  static TempDir temp;
  static const fs::path dir = [] {
    const char* kept = std::getenv("KESTRAVA_BENCH_DATA");
    if (kept != nullptr && *kept != '\0') {
      std::error_code ec;
      fs::create_directories(kept, ec);
      return fs::absolute(kept, ec);
    }
    temp = std::move(make_temp_dir().value());
    return temp.path();
  }();
  return dir;
}

// The scale as text for names in data_dir ("1", "0.1").
inline std::string scale_text() {
  char text[32];
  std::snprintf(text, sizeof text, "%g", scale());
  return text;
}

// This program's own file, to run one of its child modes.
inline std::string self_exe() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// A program built beside this benchmark in the same build folder.
inline std::string sibling_exe(const std::string& name) {
  return (fs::path(self_exe()).parent_path() / name).string();
}

// Times one run of body on the benchmark's manual clock.
template <typename Body>
double timed(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Fails the benchmark run (it is reported, not hidden) when a step fails.
inline bool require(benchmark::State& state, bool ok, const char* what) {
  if (!ok) state.SkipWithError(what);
  return ok;
}

}  // namespace kestrava::bench
