// A profile backup of 1 GB of saves (and the player, sites and settings
// beside them), beside Info-ZIP "zip -r -6" of the same items. Our archive
// must pass "unzip -t"; our peak memory is measured in a process of its own.
//
// Child mode: "backup_bench --backup PROFILE DATA_DIR" backs up and exits.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_common.h"
#include "core/library/backup.h"

namespace {

using namespace kestrava;
using namespace kestrava::bench;

// Both paths lie inside temp, so the saves and backups share its lifetime.
struct Profile {
  TempDir temp;
  fs::path profile, data;
  double peak_mb = 0, idle_mb = 0;
};

// Builds the profile on the first call and shares it between both benchmarks. A failed memory run
// or archive test leaves null for good, so callers must test the result.
Profile* profile() {
  static std::unique_ptr<Profile> made = [] {
    auto p = std::make_unique<Profile>();
    p->temp = std::move(make_temp_dir().value());
    p->profile = p->temp.path() / "profile";
    p->data = p->temp.path() / "data";
    const uint64_t total = scaled(1ull << 30);
    constexpr uint64_t kSave = 8ull << 20;  // a world save
    // At full scale this makes 128 saves of 8 MiB. With KESTRAVA_BENCH_SCALE at 0.1, total is
    // 107,374,182 bytes: 12 full saves and a last one of 6,710,886.
    for (uint64_t i = 0, left = total; left > 0; ++i) {
      const uint64_t n = std::min(left, kSave);
      write(p->profile / "saves" / ("world" + std::to_string(i)) / "world.sav", structured(n, i));
      left -= n;
    }
    write(p->profile / "player" / "player.toml", "name = \"Someone\"\n");
    write(p->profile / "sites" / "quarry.toml", "owner = \"Someone\"\n");
    write(p->profile / "settings.machine.toml", "[graphics]\nscale = 1\n");
    // This child returns from main at once, so its peak is the baseline to set against peak_mb.
    p->idle_mb = run_child({self_exe(), "--idle"}, {}, true).peak_mb;
    const fs::path data = p->temp.path() / "memory-data";
    const ChildRun run = run_child({self_exe(), "--backup", p->profile.string(), data.string()}, {}, true);
    if (run.status != 0) return std::unique_ptr<Profile>();
    p->peak_mb = run.peak_mb;
    for (const auto& file : walk_files(data / "backups")) {
      if (run_child({"unzip", "-tq", file.string()}).status != 0) return std::unique_ptr<Profile>();
    }
    remove_path(data);
    return p;
  }();
  return made.get();
}

void BM_Ours(benchmark::State& state) {
  Profile* p = profile();
  if (!require(state, p != nullptr, "could not make a valid backup")) return;
  for (auto _ : state) {
    bool ok = false;
    state.SetIterationTime(timed([&] { ok = make_backup(p->profile, p->data, "bench").has_value(); }));
    // Outside the timed call, and before the check so that a failed backup is cleared too; each
    // repetition starts with no data folder.
    remove_path(p->data);
    if (!require(state, ok, "backup failed")) return;
  }
  state.counters["peak@1GB_MB"] = p->peak_mb;
  state.counters["idle_MB"] = p->idle_mb;
}

void BM_Zip(benchmark::State& state) {
  Profile* p = profile();
  if (!require(state, p != nullptr, "could not make a valid backup")) return;
  const fs::path target = p->temp.path() / "backup.zip";
  for (auto _ : state) {
    // zip resolves these names against its working directory, the profile; target lies outside it,
    // so the archive never packs itself.
    const ChildRun run = run_child(
        {"zip", "-r", "-6", "-q", target.string(), "saves", "player", "sites", "settings.machine.toml"}, p->profile);
    state.SetIterationTime(run.seconds);
    // zip updates an archive that already exists, so a leftover would change the next repetition's
    // work.
    remove_path(target);
    if (!require(state, run.status == 0, "zip failed")) return;
  }
}

BENCHMARK(BM_Ours)->Name("backup:ours")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zip)->Name("backup:zip -r -6")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

// Child modes are handled before the benchmark library sees the arguments, and neither calls
// profile(), so a child never builds the saves again.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--idle") return 0;
  if (argc == 4 && std::string_view(argv[1]) == "--backup")
    return kestrava::make_backup(argv[2], argv[3], "bench") ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
