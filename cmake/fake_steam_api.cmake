# Test doubles of the game's Steamworks library: one full build and variants
# that leave exports out. Tests copy one into a fixture game folder as
# steam_api64.dll; the real Steam child process then loads it.
set(KESTRAVA_FAKE_STEAM_DIR "${CMAKE_BINARY_DIR}/fake-steam")
foreach(variant full NO_INIT NO_TREND NO_UGC NO_RESULTS NO_SHUTDOWN)
  string(TOLOWER "fake_steam_api_${variant}" target)
  add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/tests/tools/fake_steam_api.cc)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${KESTRAVA_FAKE_STEAM_DIR}")
  # Unique symbols would pin the library in memory and dlclose would not
  # unload it, hiding when the program frees it.
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
  if(NOT variant STREQUAL "full")
    target_compile_definitions(${target} PRIVATE FAKE_${variant})
  endif()
endforeach()
