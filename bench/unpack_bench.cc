// Unpacking a large download: unpack_archive on a generated 200 MB ZIP and a
// 7z of the same files, each beside "bsdtar -xf" of the same archive. Every
// run unpacks into a fresh folder; the counter "vs_bsdtar" is our time over
// bsdtar's (below 1 is faster). The 7z is one solid block, so reading it
// in any order but the archive's would show up here at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/fileops.h"
#include "core/unpack.h"
#include "core/zip_write.h"
#include "tests/test_files.h"

namespace {

using namespace kestrava;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 200;
constexpr size_t kFileBytes = 1024 * 1024;  // 200 files of 1 MiB: 200 MB

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Text-like bytes that compress about as well as a mod's files do: words from
// a small vocabulary, with now and then a stretch of noise like a mesh's.
std::string generated_file(uint32_t seed) {
  static const char* words[] = {"mass", "body", "joint", "arm", "frame", "engine", "= ", "\n", "[[item]]", "0.25",
                                "wheel", "track", "sound", "mesh", "pivot", "boom"};
  std::string out;
  out.reserve(kFileBytes);
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  while (out.size() < kFileBytes) {
    if (next() % 16 == 0) {
      for (int i = 0; i < 256 && out.size() < kFileBytes; ++i) out += static_cast<char>(next() >> 24);
    } else {
      out += words[(next() >> 16) % 16];
      out += ' ';
    }
  }
  out.resize(kFileBytes);
  return out;
}

struct Fixture {
  TempDir temp;
  fs::path zip;
  fs::path seven_zip;
};

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture;
    f->temp = std::move(make_temp_dir().value());
    const fs::path source = f->temp.path() / "source";
    for (int i = 0; i < kFiles; ++i) {
      const fs::path relative = fs::path("big_mod") / ("part" + std::to_string(i / 50)) / ("file" + std::to_string(i) + ".mesh");
      testing_files::write_file(source / relative, generated_file(static_cast<uint32_t>(i)));
    }
    testing_files::write_file(source / "big_mod" / "mod.toml", "format = 2\nid = \"big_mod\"\nname = \"Big\"\n");
    f->zip = f->temp.path() / "big.zip";
    auto writer = ZipWriter::create(f->zip);
    if (!writer) std::abort();
    for (const auto& file : walk_files(source)) {
      if (!writer->add_file(fs::relative(file, source).generic_string(), file)) std::abort();
    }
    if (!writer->finish()) std::abort();
    f->seven_zip = f->temp.path() / "big.7z";
    const std::string make_7z = "cd " + quoted(source) + " && bsdtar --format 7zip --options 7zip:compression-level=1 -cf " + quoted(f->seven_zip) + " big_mod";
    if (std::system(make_7z.c_str()) != 0) std::abort();
    return f;
  }();
  return *made;
}

double seconds_of_bsdtar(const fs::path& archive, const fs::path& out) {
  fs::create_directories(out);
  const std::string command = "bsdtar -xf " + quoted(archive) + " -C " + quoted(out);
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void unpack_beside_bsdtar(benchmark::State& state, const fs::path& archive) {
  Fixture& f = fixture();
  double ours = 0;
  double theirs = 0;
  int run = 0;
  for (auto _ : state) {
    const fs::path out = f.temp.path() / ("ours" + std::to_string(run));
    const auto start = Clock::now();
    if (!unpack_archive(archive, out)) std::abort();
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    (void)remove_path(out);
    const fs::path bsdtar_out = f.temp.path() / ("bsdtar" + std::to_string(run++));
    theirs += seconds_of_bsdtar(archive, bsdtar_out);
    (void)remove_path(bsdtar_out);
    state.ResumeTiming();
  }
  state.counters["vs_bsdtar"] = theirs > 0 ? ours / theirs : 0;
  state.counters["MB"] = static_cast<double>(kFiles * kFileBytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
}

void BM_UnpackZip(benchmark::State& state) { unpack_beside_bsdtar(state, fixture().zip); }
void BM_Unpack7z(benchmark::State& state) { unpack_beside_bsdtar(state, fixture().seven_zip); }

BENCHMARK(BM_UnpackZip)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Unpack7z)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
