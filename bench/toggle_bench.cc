// The game's mod switch list in a long settings file: one toggle (a Workshop
// mod switched off and on again, each a read, an edit and an atomic write of
// the whole file) on a file of 40,000 "kN = N" lines beside the same on
// 4,000 lines. Ten times the lines may cost at most fifteen times the time:
// an editor that walks the file once per key grows with their square.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_common.h"
#include "core/library/switch_list.h"

namespace {

using namespace kestrava;
using namespace kestrava::bench;

struct Settings {
  TempDir temp;
  fs::path file;
};

std::unique_ptr<Settings> make_settings(uint64_t lines) {
  auto s = std::make_unique<Settings>();
  s->temp = std::move(make_temp_dir().value());
  s->file = s->temp.path() / "settings.machine.toml";
  std::string text = "# settings\n";
  for (uint64_t i = 0; i < lines; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "\n[[mod_off]]\nid = \"1001\"\n";
  write(s->file, text);
  return s;
}

void toggle(benchmark::State& state, uint64_t lines) {
  static std::unique_ptr<Settings> small = make_settings(scaled(4000));
  static std::unique_ptr<Settings> large = make_settings(scaled(40000));
  const Settings& s = lines == 4000 ? *small : *large;
  for (auto _ : state) {
    const bool off = write_mod_off(s.file, "2002", true).has_value();
    const bool on = write_mod_off(s.file, "2002", false).has_value();
    if (!require(state, off && on, "the toggle failed")) return;
  }
  state.counters["lines"] = static_cast<double>(scaled(lines));
}

void BM_Toggle(benchmark::State& state) { toggle(state, 40000); }
void BM_ToggleSmall(benchmark::State& state) { toggle(state, 4000); }

BENCHMARK(BM_Toggle)->Name("toggle:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToggleSmall)->Name("toggle:4,000 lines")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
