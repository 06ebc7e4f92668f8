#!/usr/bin/env bash
# Builds the benchmarks (Release, into build-bench/), runs every one of them
# and prints the results table: our time, each reference's time and the
# ratio, medians of several runs measured together. Arguments go to every
# benchmark (for instance --benchmark_filter=shelf). KESTRAVA_BENCH_SCALE=0.1
# makes the generated data ten times smaller for a quick run;
# KESTRAVA_BENCH_REPETITIONS sets the runs per benchmark (default 5; the
# largest ones run 3 times). Generated archives are kept in
# build-bench/bench-data between runs. KESTRAVA_BENCH_NO_WINDOW=1 leaves out
# the window benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRAVA_BENCH_BUILD:-build-bench}"
scripts/install-deps.sh --tests >/dev/null
scripts/fetch-fonts.sh  # the build embeds the page, fonts included
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
mapfile -t benches < <(cd bench && ls *_bench.cc | sed 's/\.cc$//')
cmake --build "$build_dir" --target "${benches[@]}" kestrava-window-probe kestrava-companion kestrava-toml-reference >/dev/null
out="$build_dir/bench-results"
export KESTRAVA_BENCH_DATA="${KESTRAVA_BENCH_DATA:-$(cd "$build_dir" && pwd)/bench-data}"
mkdir -p "$out"
rm -f "$out"/*.json
for b in "${benches[@]}"; do
  echo "running $b" >&2
  "$build_dir/$b" --benchmark_repetitions="${KESTRAVA_BENCH_REPETITIONS:-5}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$b.json" --benchmark_out_format=json "$@" >/dev/null
done
# The window: the real shell under a virtual display of its own.
if [ -z "${KESTRAVA_BENCH_NO_WINDOW:-}" ]; then
  echo "running window_bench" >&2
  python3 bench/window_bench.py "$out/window_bench.json" "$build_dir" "${KESTRAVA_BENCH_WINDOW_RUNS:-3}" >/dev/null
fi
python3 bench/table.py "$out"/*.json | tee "$out/table.md"
