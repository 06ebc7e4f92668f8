// The command-line check as the user runs it, a whole process of the
// program: of one large mod (2,000 machine files, 500 WAV files, their
// meshes and shapes) beside a plain read of the bytes the checker must read
// (warm cache, one thread, in this process), with the check alone in this
// process as a share; and of a mod that is one mod.toml, beside a program
// that reads and parses the same file linking only the TOML library, with
// the peak memory of both; and of a mod whose 20,000 item rows all name one
// 1 MiB machine file, in this process, beside the same mod of one row and
// of 2,000 rows: the file is read once, so the rows add only their own
// small cost to its.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "core/checker/check.h"
#include "core/checker/check_report.h"

namespace {

using namespace kestrava;
using namespace kestrava::bench;

constexpr int kMachines = 2000;
constexpr int kSounds = 500;
constexpr int kMeshes = 100;

struct BigMod {
  TempDir temp;
  fs::path folder;
};

// A mod of one file: its mod.toml.
const fs::path& one_file_mod() {
  static TempDir temp = std::move(make_temp_dir().value());
  static const fs::path folder = [] {
    const fs::path made = temp.path() / "tiny";
    write(made / "mod.toml",
          "format = 2\nid = \"tiny\"\nname = \"Tiny\"\nversion = 1\n\n[[item]]\nid = \"tiny_dozer\"\n"
          "file = \"tiny_dozer.toml\"\n");
    return made;
  }();
  return folder;
}

// Runs a program's check-like work on folder as a child process for every
// iteration; the first run (not timed) also gives its peak memory.
void run_as_process(benchmark::State& state, const std::vector<std::string>& command, const fs::path& folder) {
  std::vector<std::string> args = command;
  args.push_back(folder.string());
  const ChildRun first = run_child(args, {}, true);
  if (!require(state, first.status == 0 || first.status == 1, "the program did not run")) return;
  for (auto _ : state) {
    const ChildRun run = run_child(args);
    state.SetIterationTime(run.seconds);
    if (!require(state, run.status == first.status, "the program answered differently")) return;
  }
  state.counters["peak_MB"] = first.peak_mb;
}

const std::vector<std::string> kCheck = {sibling_exe("kestrava-companion"), "--check"};

BigMod& big_mod() {
  static std::unique_ptr<BigMod> made = [] {
    auto b = std::make_unique<BigMod>();
    b->temp = std::move(make_temp_dir().value());
    b->folder = b->temp.path() / "bigmod";
    std::string manifest = "format = 2\nid = \"bigmod\"\nname = \"Big Mod\"\nversion = 1\n";
    for (int i = 0; i < kMachines; ++i) {
      const std::string id = "machine" + std::to_string(i);
      manifest += "\n[[item]]\nid = \"" + id + "\"\nfile = \"" + id + ".toml\"\n";
      const std::string n = std::to_string(i % kMeshes);
      write(b->folder / (id + ".toml"),
            machine_file("Machine " + std::to_string(i), "m" + n + ".mesh", "shape" + n + ".coarse",
                         {"sound" + std::to_string(i % kSounds) + ".wav",
                          "sound" + std::to_string((i * 7 + 1) % kSounds) + ".wav"}));
    }
    for (int i = 0; i < kSounds; ++i) write(b->folder / ("sound" + std::to_string(i) + ".wav"), wav(20000));
    for (int i = 0; i < kMeshes; ++i) {
      write(b->folder / ("m" + std::to_string(i) + ".mesh"), mesh(65536, i));
      write(b->folder / ("shape" + std::to_string(i) + ".coarse"), structured(8192, i));
    }
    write(b->folder / "mod.toml", manifest);
    return b;
  }();
  return *made;
}

void BM_Check(benchmark::State& state) {
  BigMod& b = big_mod();
  size_t issues = 0;
  for (auto _ : state) {
    const Report report = check_mod_folder(b.folder);
    const std::string text = check_report_pretty(report);
    issues = report.issues.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["issues"] = static_cast<double>(issues);
}

void BM_PlainRead(benchmark::State& state) {
  BigMod& b = big_mod();
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = read_checker_bytes(b.folder);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// A mod whose rows all name one machine file of about 1 MiB.
const fs::path& one_file_rows_mod(uint64_t rows) {
  static TempDir temp = std::move(make_temp_dir().value());
  static std::map<uint64_t, fs::path> made;
  if (const auto it = made.find(rows); it != made.end()) return it->second;
  const fs::path folder = temp.path() / ("rows" + std::to_string(rows));
  std::string manifest = "format = 2\nid = \"rows\"\nname = \"Rows\"\nversion = 1\n";
  for (uint64_t i = 0; i < rows; ++i)
    manifest += "\n[[item]]\nid = \"m" + std::to_string(i) + "\"\nfile = \"big.toml\"\n";
  write(folder / "mod.toml", manifest);
  std::string machine = "name = \"Big\"\n[[body]]\nname = \"frame\"\n[model]\npoints = [0.5";
  while (machine.size() < scaled(1 << 20)) machine += ", 0.5";
  write(folder / "big.toml", machine + "]\n");
  return made.emplace(rows, folder).first->second;
}

void check_rows(benchmark::State& state, uint64_t rows) {
  const fs::path& folder = one_file_rows_mod(rows == 1 ? 1 : scaled(rows));
  size_t issues = 0;
  for (auto _ : state) {
    const Report report = check_mod_folder(folder);
    const std::string text = check_report_pretty(report);
    issues = report.issues.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["issues"] = static_cast<double>(issues);
}

void BM_ManyRows(benchmark::State& state) { check_rows(state, 20000); }
void BM_FewerRows(benchmark::State& state) { check_rows(state, 2000); }
void BM_OneRow(benchmark::State& state) { check_rows(state, 1); }

void BM_CheckProcess(benchmark::State& state) { run_as_process(state, kCheck, big_mod().folder); }

void BM_OneFileCheck(benchmark::State& state) { run_as_process(state, kCheck, one_file_mod()); }

void BM_OneFileReference(benchmark::State& state) {
  run_as_process(state, {sibling_exe("kestrava-toml-reference")}, one_file_mod());
}

BENCHMARK(BM_CheckProcess)->Name("check:ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Name("check:plain read")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Name("check:part:in this process")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneFileCheck)->Name("check one file:ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneFileReference)
    ->Name("check one file:TOML-only program")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyRows)->Name("check rows:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRow)->Name("check rows:one row")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FewerRows)->Name("check rows:2,000 rows")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
