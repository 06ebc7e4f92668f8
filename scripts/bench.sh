#!/usr/bin/env bash
# Builds the benchmarks (Release, into build-bench/), runs every one of them
# and prints the results table: our time, each reference's time and the
# ratio, medians of several runs measured together. Arguments go to every
# benchmark (for instance --benchmark_filter=shelf). KESTRAVA_BENCH_SCALE=0.1
# makes the generated data ten times smaller for a quick run;
# KESTRAVA_BENCH_REPETITIONS sets the runs per benchmark (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRAVA_BENCH_BUILD:-build-bench}"
scripts/install-deps.sh --tests >/dev/null
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
mapfile -t benches < <(cd bench && ls *_bench.cc | sed 's/\.cc$//')
cmake --build "$build_dir" --target "${benches[@]}" kestrava-companion >/dev/null
out="$build_dir/bench-results"
mkdir -p "$out"
rm -f "$out"/*.json
for b in "${benches[@]}"; do
  echo "running $b" >&2
  "$build_dir/$b" --benchmark_repetitions="${KESTRAVA_BENCH_REPETITIONS:-5}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$b.json" --benchmark_out_format=json "$@" >/dev/null
done
python3 bench/table.py "$out"/*.json | tee "$out/table.md"
