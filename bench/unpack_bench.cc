// Unpacking a download: a 500 MB ZIP and a 500 MB 7z (many small files and a
// few big ones, some compressible, some not) into a fresh folder, beside
// "bsdtar -xf" of the same archive into the same file system. The archives
// are made by Info-ZIP "zip -r -6" and by "7z a -mx1". Our peak
// memory is measured in a process of its own for a 100 MB and a 500 MB
// archive of each kind, so a memory that grows with the archive shows.
//
// Child mode: "unpack_bench --unpack ARCHIVE DESTINATION" unpacks and exits.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "core/formats/unpack.h"

namespace {

using namespace kestrava;
using namespace kestrava::bench;

struct Archives {
  TempDir temp;                               // unpacked output
  std::map<std::string, fs::path> by_name;    // "zip", "7z", "zip small", "7z small"
  std::map<std::string, double> our_peak_mb;  // each unpacked in a process of its own
  double idle_peak_mb = 0;                    // this program doing nothing
};

// The ZIP made by Info-ZIP "zip -r -6" and the 7z by "7z a -mx1" (LZMA2)
// of one generated download; kept in data_dir between runs.
bool make_archives(Archives& a, const std::string& suffix, uint64_t bytes) {
  const std::string stem = "download-" + std::to_string(bytes >> 20) + "MB-" + scale_text();
  const fs::path zip = data_dir() / (stem + ".zip");
  const fs::path seven = data_dir() / (stem + ".7z");
  std::error_code ec;
  if (!fs::exists(zip, ec) || !fs::exists(seven, ec)) {
    const fs::path source = data_dir() / (stem + "-source");
    remove_path(source);
    make_mod_files(source / "mod", bytes);
    const fs::path zip_part = zip.string() + ".part.zip", seven_part = seven.string() + ".part.7z";
    remove_path(zip_part);
    remove_path(seven_part);
    const bool made = run_child({"zip", "-r", "-6", "-q", zip_part.string(), "mod"}, source).status == 0 &&
                      run_child({"7z", "a", "-t7z", "-mx1", "-bd", seven_part.string(), "mod"}, source).status == 0;
    remove_path(source);
    if (!made) return false;
    fs::rename(zip_part, zip, ec);
    fs::rename(seven_part, seven, ec);
    if (ec) return false;
  }
  a.by_name["zip" + suffix] = zip;
  a.by_name["7z" + suffix] = seven;
  return true;
}

Archives* archives() {
  static std::unique_ptr<Archives> made = [] {
    auto a = std::make_unique<Archives>();
    a->temp = std::move(make_temp_dir().value());
    if (!make_archives(*a, "", scaled(500ull << 20)) || !make_archives(*a, " small", scaled(100ull << 20)))
      return std::unique_ptr<Archives>();
    a->idle_peak_mb = run_child({self_exe(), "--idle"}, {}, true).peak_mb;
    for (const auto& [name, path] : a->by_name) {
      const fs::path out = a->temp.path() / "memory-out";
      const ChildRun run = run_child({self_exe(), "--unpack", path.string(), out.string()}, {}, true);
      remove_path(out);
      if (run.status != 0) return std::unique_ptr<Archives>();
      a->our_peak_mb[name] = run.peak_mb;
    }
    return a;
  }();
  return made.get();
}

void BM_Ours(benchmark::State& state, const std::string& kind) {
  Archives* a = archives();
  if (!require(state, a != nullptr, "could not make the archives")) return;
  const fs::path out = a->temp.path() / "out";
  for (auto _ : state) {
    bool ok = false;
    state.SetIterationTime(timed([&] { ok = unpack_archive(a->by_name[kind], out).has_value(); }));
    remove_path(out);
    if (!require(state, ok, "unpack failed")) return;
  }
  state.counters["peak@100MB_MB"] = a->our_peak_mb[kind + " small"];
  state.counters["peak@500MB_MB"] = a->our_peak_mb[kind];
  state.counters["idle_MB"] = a->idle_peak_mb;
}

void BM_Bsdtar(benchmark::State& state, const std::string& kind) {
  Archives* a = archives();
  if (!require(state, a != nullptr, "could not make the archives")) return;
  const fs::path out = a->temp.path() / "out";
  for (auto _ : state) {
    std::error_code ec;
    fs::create_directories(out, ec);
    const ChildRun run = run_child({"bsdtar", "-xf", a->by_name[kind].string(), "-C", out.string()});
    state.SetIterationTime(run.seconds);
    remove_path(out);
    if (!require(state, run.status == 0, "bsdtar failed")) return;
  }
  // Measured apart from the timed runs, which GNU time would slow a little.
  std::error_code ec;
  fs::create_directories(out, ec);
  state.counters["peak@500MB_MB"] =
      run_child({"bsdtar", "-xf", a->by_name[kind].string(), "-C", out.string()}, {}, true).peak_mb;
  remove_path(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--idle") return 0;
  if (argc == 4 && std::string_view(argv[1]) == "--unpack") return unpack_archive(argv[2], argv[3]) ? 0 : 1;
  for (const std::string kind : {"zip", "7z"}) {
    benchmark::RegisterBenchmark(("unpack " + kind + ":ours").c_str(), BM_Ours, kind)
        ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("unpack " + kind + ":bsdtar -xf").c_str(), BM_Bsdtar, kind)
        ->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
