# A quick "does it run" pass of every benchmark on tiny inputs, so the
# benchmarks keep building and working; the measurements themselves come
# from scripts/bench.sh.
file(GLOB KESTRAVA_BENCH_SMOKE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cc)
foreach(bench_source ${KESTRAVA_BENCH_SMOKE_SOURCES})
  get_filename_component(bench_name ${bench_source} NAME_WE)
  add_test(NAME bench.${bench_name}
           COMMAND ${bench_name} --benchmark_min_time=0.001 --benchmark_repetitions=1)
  set_tests_properties(bench.${bench_name} PROPERTIES
                       ENVIRONMENT "KESTRAVA_BENCH_SCALE=0.01"
                       FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
                       LABELS bench)
endforeach()
