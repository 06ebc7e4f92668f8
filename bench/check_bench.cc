// The command-line check of one large mod (2,000 machine files, 500 WAV
// files, their meshes and shapes): the report and its JSON text, beside a
// plain read of the bytes the checker must read (warm cache, one thread).
#include <benchmark/benchmark.h>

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

BENCHMARK(BM_Check)->Name("check:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Name("check:plain read")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
