// The mod list's cost on a large profile: one "shelf" listing (every source
// read, every mod folder checked) beside a plain read of the same files, on
// a generated profile of 500 mods of about 20 files each. The baseline for
// work on the listing's speed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/fileops.h"
#include "core/file_read.h"
#include "core/store.h"
#include "tests/test_files.h"

namespace {

using namespace kestrava;
namespace fs = std::filesystem;

constexpr int kMods = 500;

// A mono 16-bit PCM WAV of n samples.
std::string wav(size_t samples) {
  const uint32_t data = static_cast<uint32_t>(samples * 2);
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
  out.append(data, '\0');
  return out;
}

std::string machine_file(int mod, int item) {
  return "[tune]\nmass = " + std::to_string(1000 + mod) + "\n\n[[body]]\nname = \"frame\"\nmesh = \"m" +
         std::to_string(item) + ".mesh\"\n\n[[body]]\nname = \"arm\"\nmesh = \"m" + std::to_string(item) +
         ".mesh\"\n\n[[joint]]\nname = \"pivot\"\na = \"frame\"\nb = \"arm\"\n\n[engine]\nsound = \"engine" +
         std::to_string(item) + ".wav\"\n";
}

struct Fixture {
  TempDir temp;
  Game game;
  std::vector<fs::path> files;
};

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture;
    f->temp = std::move(make_temp_dir().value());
    const fs::path root = f->temp.path();
    f->game.dir = root / "common" / "Loam Vale";
    f->game.workshop = root / "workshop" / "content" / "1";
    f->game.profile = root / "profiles" / "1";
    testing_files::write_file(f->game.dir / "loamvale.exe", "MZ");
    for (int m = 0; m < kMods; ++m) {
      const std::string id = "mod" + std::to_string(m);
      const fs::path folder = f->game.profile / "mods" / id;
      std::string manifest = "format = 2\nid = \"" + id + "\"\nname = \"Mod " + std::to_string(m) + "\"\nversion = 1\n";
      for (int item = 0; item < 3; ++item) {
        const std::string item_id = id + "_item" + std::string(1, static_cast<char>('a' + item));
        manifest += "\n[[item]]\nid = \"" + item_id + "\"\nfile = \"" + item_id + ".toml\"\n";
        testing_files::write_file(folder / (item_id + ".toml"), machine_file(m, item));
        testing_files::write_file(folder / (item_id + ".jpg"), std::string(8192, '\x7f'));
        testing_files::write_file(folder / ("m" + std::to_string(item) + ".mesh"), std::string(16384, '\x01'));
        testing_files::write_file(folder / ("engine" + std::to_string(item) + ".wav"), wav(4000));
        testing_files::write_file(folder / ("horn" + std::to_string(item) + ".wav"), wav(2000));
        testing_files::write_file(folder / ("track" + std::to_string(item) + ".coarse"), std::string(2048, '\x02'));
      }
      testing_files::write_file(folder / "mod.toml", manifest);
      testing_files::write_file(folder / "readme.txt", "A generated mod.\n");
    }
    f->files = walk_files(f->game.profile / "mods");
    return f;
  }();
  return *made;
}

void BM_Shelf(benchmark::State& state) {
  Fixture& f = fixture();
  size_t mods = 0;
  for (auto _ : state) {
    Shelf shelf = list_mods(f.game);
    mods = shelf.mods.size();
    benchmark::DoNotOptimize(shelf);
  }
  state.counters["mods"] = static_cast<double>(mods);
  state.counters["files"] = static_cast<double>(f.files.size());
}

void BM_PlainRead(benchmark::State& state) {
  Fixture& f = fixture();
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& file : walk_files(f.game.profile / "mods")) {
      const auto content = read_file_bytes(file);
      if (content) bytes += content->size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Shelf)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
