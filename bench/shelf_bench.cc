// The mod list's cost on a large profile: one "shelf" command as the page
// sends it (through the dispatcher: every source read, every mod folder
// checked, the answer's JSON built) on a generated profile of 2,000 mods of
// 20 files each, beside a plain read of the bytes the checker must read (warm
// cache) on as many threads as the list uses and on one thread. Wall time is
// divided by the threaded read, the whole process's CPU time by the
// one-thread read's. The time is also split into one thread's walk, TOML
// parsing and JSON; the rest is the checker's rules and its file probes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/commands/reply_fields.h"
#include "bench/bench_common.h"
#include "core/base/file_read.h"
#include "core/base/parallel.h"
#include "core/formats/toml_read.h"
#include "core/library/store.h"

namespace {

using namespace kestrava;
using namespace kestrava::bench;

const int kMods = static_cast<int>(scaled(2000));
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

// One "shelf" request through the dispatcher, waited for: its reply.
Reply shelf_command(App& app) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answered = promise->get_future();
  Request request{"shelf", nlohmann::json::object(), nullptr,
                  [promise](const Reply& reply) { promise->set_value(reply); }};
  if (!dispatch_command(app, std::move(request))) return Reply{};
  return answered.get();
}

void BM_Shelf(benchmark::State& state) {
  Profile& p = profile();
  App app;
  app.game = p.game;
  size_t mods = 0;
  for (auto _ : state) {
    const Reply reply = shelf_command(app);
    if (!require(state, reply.ok && reply.value.contains("mods"), "shelf failed")) return;
    mods = reply.value["mods"].size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["mods"] = static_cast<double>(mods);
}

// The plain read of every mod folder, the folders shared out over threads
// threads (the caller's among them).
uint64_t read_mod_folders(const std::vector<fs::path>& folders, size_t threads) {
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> total{0};
  const auto drain = [&] {
    uint64_t bytes = 0;
    for (size_t i; (i = next.fetch_add(1)) < folders.size();) bytes += read_checker_bytes(folders[i]);
    total += bytes;
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(drain);
  drain();
  for (auto& helper : helpers) helper.join();
  return total;
}

void BM_PlainRead(benchmark::State& state) {
  Profile& p = profile();
  const auto threads = static_cast<size_t>(state.range(0));
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = read_mod_folders(p.folders, threads);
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

// CPU time is the whole process's: the list's threads and the reads' threads count.
BENCHMARK(BM_Shelf)->Name("shelf:ours")->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)
    ->Name("shelf:plain read, same threads")
    ->Arg(static_cast<int64_t>(parallel_workers()))
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)
    ->Name("shelf:plain read, 1 thread")
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Name("shelf:part:walk")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Toml)->Name("shelf:part:TOML")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json)->Name("shelf:part:JSON")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
