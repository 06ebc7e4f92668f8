# A quick "does it run" pass of every benchmark on tiny inputs, so the
# benchmarks keep building and working; the measurements themselves come
# from scripts/bench.sh.
foreach(bench_name ${KESTRAVA_BENCHMARKS})
  add_test(NAME bench.${bench_name}
           COMMAND ${bench_name} --benchmark_min_time=0.001 --benchmark_repetitions=1)
  set_tests_properties(bench.${bench_name} PROPERTIES
                       ENVIRONMENT "KESTRAVA_BENCH_SCALE=0.01"
                       FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
                       LABELS bench)
endforeach()
