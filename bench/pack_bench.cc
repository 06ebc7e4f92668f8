// Packing the share ZIP of a 300 MB mod folder, beside Info-ZIP "zip -r -6"
// of the same folder; our archive must pass "unzip -t". Our peak memory is
// measured in a process of its own for a 100 MB and a 300 MB folder, so a
// memory that grows with the folder shows.
//
// Child mode: "pack_bench --pack FOLDER TARGET" packs and exits.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench/bench_common.h"
#include "core/checker/share_zip.h"

namespace {

using namespace kestrava;
using namespace kestrava::bench;

struct Folders {
  TempDir temp;
  fs::path big, small;
  double peak_big_mb = 0, peak_small_mb = 0, idle_mb = 0;
};

Folders* folders() {
  static std::unique_ptr<Folders> made = [] {
    auto f = std::make_unique<Folders>();
    f->temp = std::move(make_temp_dir().value());
    f->big = f->temp.path() / "big" / "tractor";
    f->small = f->temp.path() / "small" / "tractor";
    make_mod_files(f->big, scaled(300ull << 20));
    make_mod_files(f->small, scaled(100ull << 20));
    write(f->big / "mod.toml", "format = 2\nid = \"tractor\"\nname = \"Tractor\"\n");
    write(f->small / "mod.toml", "format = 2\nid = \"tractor\"\nname = \"Tractor\"\n");
    f->idle_mb = run_child({self_exe(), "--idle"}, {}, true).peak_mb;
    const fs::path target = f->temp.path() / "memory.zip";
    for (auto [folder, peak] : {std::pair{f->big, &f->peak_big_mb}, std::pair{f->small, &f->peak_small_mb}}) {
      const ChildRun run = run_child({self_exe(), "--pack", folder.string(), target.string()}, {}, true);
      if (run.status != 0) return std::unique_ptr<Folders>();
      *peak = run.peak_mb;
    }
    // The archive is valid for Info-ZIP's own test.
    if (run_child({"unzip", "-tq", target.string()}).status != 0) return std::unique_ptr<Folders>();
    remove_path(target);
    return f;
  }();
  return made.get();
}

void BM_Ours(benchmark::State& state) {
  Folders* f = folders();
  if (!require(state, f != nullptr, "could not pack a valid archive")) return;
  const fs::path target = f->temp.path() / "tractor.zip";
  for (auto _ : state) {
    bool ok = false;
    state.SetIterationTime(timed([&] { ok = pack_share_zip(f->big, "tractor", target, "").has_value(); }));
    remove_path(target);
    if (!require(state, ok, "pack failed")) return;
  }
  state.counters["peak@100MB_MB"] = f->peak_small_mb;
  state.counters["peak@300MB_MB"] = f->peak_big_mb;
  state.counters["idle_MB"] = f->idle_mb;
}

void BM_Zip(benchmark::State& state) {
  Folders* f = folders();
  if (!require(state, f != nullptr, "could not pack a valid archive")) return;
  const fs::path target = f->temp.path() / "tractor.zip";
  for (auto _ : state) {
    const ChildRun run = run_child({"zip", "-r", "-6", "-q", target.string(), "tractor"}, f->big.parent_path());
    state.SetIterationTime(run.seconds);
    remove_path(target);
    if (!require(state, run.status == 0, "zip failed")) return;
  }
}

BENCHMARK(BM_Ours)->Name("pack:ours")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zip)->Name("pack:zip -r -6")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--idle") return 0;
  if (argc == 4 && std::string_view(argv[1]) == "--pack")
    return kestrava::pack_share_zip(argv[2], "tractor", argv[3], "") ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
