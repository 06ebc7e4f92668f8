// The mod list's cost on a large profile: one "shelf" answer (every source
// read, every mod folder checked, the answer's JSON built) on a generated
// profile of 500 mods of 20 files each, beside a plain read of the bytes the
// checker must read (the physical limit on one thread, warm cache), with the
// time split into the walk, the TOML parsing and the JSON; the rest is the
// checker's rules and its file probes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/commands/reply_fields.h"
#include "bench/bench_common.h"
#include "core/base/file_read.h"
#include "core/formats/toml_read.h"
#include "core/library/store.h"

namespace {

using namespace kestrava;
using namespace kestrava::bench;

constexpr int kMods = 500;
constexpr int kItemsPerMod = 3;

struct Profile {
  TempDir temp;
  Game game;
  std::vector<fs::path> folders;
  std::vector<std::string> mod_tomls;      // read twice by a listing: checker and manifest
  std::vector<std::string> machine_tomls;  // read once, by the checker
};

Profile& profile() {
  static std::unique_ptr<Profile> made = [] {
    auto p = std::make_unique<Profile>();
    p->temp = std::move(make_temp_dir().value());
    const fs::path root = p->temp.path();
    p->game.dir = root / "common" / "Loam Vale";
    p->game.workshop = root / "workshop" / "content" / "1";
    p->game.profile = root / "profiles" / "1";
    write(p->game.dir / "loamvale.exe", "MZ");
    for (int m = 0; m < kMods; ++m) {
      const std::string id = "mod" + std::to_string(m);
      const fs::path folder = p->game.profile / "mods" / id;
      std::string manifest = "format = 2\nid = \"" + id + "\"\nname = \"Mod " + std::to_string(m) +
                             "\"\nauthor = \"Someone\"\nversion = 1\n";
      for (int item = 0; item < kItemsPerMod; ++item) {
        const std::string n = std::to_string(item);
        const std::string item_id = id + "_item" + std::string(1, static_cast<char>('a' + item));
        manifest += "\n[[item]]\nid = \"" + item_id + "\"\nfile = \"" + item_id + ".toml\"\n";
        const std::string machine =
            machine_file("Machine " + n, "m" + n + ".mesh", "track" + n + ".coarse", {"engine" + n + ".wav", "horn" + n + ".wav"});
        write(folder / (item_id + ".toml"), machine);
        p->machine_tomls.push_back(machine);
        write(folder / (item_id + ".jpg"), noise(8192, m * 7 + item));
        write(folder / ("m" + n + ".mesh"), mesh(16384, m));
        write(folder / ("engine" + n + ".wav"), wav(4000));
        write(folder / ("horn" + n + ".wav"), wav(2000));
        write(folder / ("track" + n + ".coarse"), structured(2048, m));
      }
      write(folder / "mod.toml", manifest);
      write(folder / "readme.txt", "A generated mod.\n");
      p->mod_tomls.push_back(manifest);
      p->folders.push_back(folder);
    }
    return p;
  }();
  return *made;
}

void BM_Shelf(benchmark::State& state) {
  Profile& p = profile();
  size_t mods = 0, issues = 0;
  for (auto _ : state) {
    const Shelf shelf = list_mods(p.game);
    auto answer = shelf_json(shelf);
    mods = shelf.mods.size();
    issues = 0;
    for (const auto& mod : shelf.mods) issues += mod.issues.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["mods"] = static_cast<double>(mods);
  state.counters["issues"] = static_cast<double>(issues);
}

void BM_PlainRead(benchmark::State& state) {
  Profile& p = profile();
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = read_checker_bytes(p.game.profile / "mods");
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Walk(benchmark::State& state) {
  Profile& p = profile();
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const auto& folder : p.folders) {
      for (const auto& file : walk_files(folder)) bytes += size_of_path(file);
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_Toml(benchmark::State& state) {
  Profile& p = profile();
  for (auto _ : state) {
    for (int twice = 0; twice < 2; ++twice) {
      for (const auto& text : p.mod_tomls) benchmark::DoNotOptimize(parse_toml(text));
    }
    for (const auto& text : p.machine_tomls) benchmark::DoNotOptimize(parse_toml(text));
  }
}

void BM_Json(benchmark::State& state) {
  Profile& p = profile();
  const Shelf shelf = list_mods(p.game);
  for (auto _ : state) benchmark::DoNotOptimize(shelf_json(shelf));
}

BENCHMARK(BM_Shelf)->Name("shelf:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Name("shelf:plain read")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Name("shelf:part:walk")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Toml)->Name("shelf:part:TOML")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json)->Name("shelf:part:JSON")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
