# libFuzzer targets, built only in a build folder of their own configured with
# -DKESTRAVA_FUZZ=ON and clang (scripts/fuzz.sh does both). Every library of
# the program is then built with AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage hooks; fuzz/NAME_fuzz.cc becomes kestrava-fuzz-NAME
# and the ctest fuzz.NAME (label "fuzz") runs it for KESTRAVA_FUZZ_SECONDS
# from the seeds in fuzz/seeds/NAME (and the TOML suite for TOML targets),
# with the dictionary fuzz/NAME.dict where there is one.
option(KESTRAVA_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(KESTRAVA_FUZZ_SECONDS 60 CACHE STRING "How long ctest runs each fuzz target")
option(KESTRAVA_FUZZ_REPEATABLE "Fuzz with one fixed seed from a fresh corpus (the CI pass)" OFF)

if(KESTRAVA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESTRAVA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-16")
  endif()
  set(fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  foreach(library IN LISTS KESTRAVA_CORE_LIBRARIES)
    target_compile_options(${library} PUBLIC ${fuzz_sanitizers} -fsanitize=fuzzer-no-link
                           -fno-omit-frame-pointer)
    target_link_options(${library} PUBLIC ${fuzz_sanitizers})
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
      # libstdc++ 12 offers std::expected only when concepts report the C++20
      # level, which clang 16 to 18 implement without saying so.
      target_compile_options(${library} PUBLIC -D__cpp_concepts=202002L -Wno-macro-redefined)
    endif()
  endforeach()

  # The targets need the core and only these few files beyond it, so a fuzz
  # build never compiles the window shell or the commands.
  add_library(kestrava_fuzz_support STATIC ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support.cc
              ${CMAKE_SOURCE_DIR}/app/app_state.cc ${CMAKE_SOURCE_DIR}/app/discovery.cc
              ${CMAKE_SOURCE_DIR}/app/steam_client.cc
              ${CMAKE_SOURCE_DIR}/tests/support/archive_fixtures.cc)
  target_link_libraries(kestrava_fuzz_support PUBLIC kestrava_core)

  set(fuzz_targets)
  foreach(fuzz_name check config gamelog keyvalues sets share_code steam_answer toml_edit toml_read unpack)
    set(fuzz_target kestrava-fuzz-${fuzz_name})
    add_executable(${fuzz_target} ${CMAKE_SOURCE_DIR}/fuzz/${fuzz_name}_fuzz.cc)
    target_link_libraries(${fuzz_target} PRIVATE kestrava_fuzz_support)
    target_link_options(${fuzz_target} PRIVATE -fsanitize=fuzzer)
    list(APPEND fuzz_targets ${fuzz_target})

    set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${fuzz_name})
    set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
    file(MAKE_DIRECTORY ${corpus} ${artifacts})
    set(seed_dirs ${CMAKE_SOURCE_DIR}/fuzz/seeds/${fuzz_name})
    if(fuzz_name MATCHES "^toml")
      list(APPEND seed_dirs ${KESTRAVA_TOML_TEST_DIR})
    endif()
    set(fuzz_args -max_total_time=${KESTRAVA_FUZZ_SECONDS} -rss_limit_mb=2560 -print_final_stats=1
                  -artifact_prefix=${artifacts}/${fuzz_name}-)
    # fuzz/NAME.dict: tokens the mutations splice in (deep nesting, say).
    if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/${fuzz_name}.dict)
      list(APPEND fuzz_args -dict=${CMAKE_SOURCE_DIR}/fuzz/${fuzz_name}.dict)
    endif()
    if(KESTRAVA_FUZZ_REPEATABLE)
      # One fixed seed from the seeds alone, and a generous time per input on a
      # loaded machine: every run tries the same inputs in the same order, so
      # no failure comes from a lucky random start and each one comes again.
      add_test(NAME fuzz.${fuzz_name}
        COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && shift && exec \"$@\"" fuzz ${corpus}-repeatable
                $<TARGET_FILE:${fuzz_target}> -seed=1 -timeout=60 ${fuzz_args} ${corpus}-repeatable ${seed_dirs})
    else()
      add_test(NAME fuzz.${fuzz_name}
        COMMAND ${fuzz_target} -timeout=10 ${fuzz_args} ${corpus} ${seed_dirs})
    endif()
    math(EXPR fuzz_timeout "${KESTRAVA_FUZZ_SECONDS} * 2 + 120")
    set_tests_properties(fuzz.${fuzz_name} PROPERTIES LABELS fuzz TIMEOUT ${fuzz_timeout})
  endforeach()
  add_custom_target(kestrava-fuzz DEPENDS ${fuzz_targets})
endif()
