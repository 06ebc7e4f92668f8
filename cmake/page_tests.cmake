# Page tests: tests/page/*_test.mjs run the real page in headless Chromium
# (driven by playwright-core from npm) against kestrava-page-server, or its
# twin kestrava-page-server-loopback that asks loopback Steam and GitHub.
file(GLOB KESTRAVA_PAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/page/*_test.mjs)
find_program(KESTRAVA_NODE node)
# The page server sees a fake running game of another test unless it can
# have a PID namespace of its own (tests/page/harness.mjs); without one,
# every page test keeps apart from the tests that start such a game.
execute_process(COMMAND unshare --pid --fork --mount-proc --kill-child true
  RESULT_VARIABLE kestrava_unshare_status OUTPUT_QUIET ERROR_QUIET)
foreach(page_test ${KESTRAVA_PAGE_TESTS})
  get_filename_component(page_test_name ${page_test} NAME_WE)
  if(KESTRAVA_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/node_modules/playwright-core)
    add_test(NAME page.${page_test_name} COMMAND ${KESTRAVA_NODE} --test --test-concurrency=1 ${page_test})
  else()
    # Without the npm packages the page cannot be tested: say so instead of passing.
    add_test(NAME page.${page_test_name} COMMAND ${CMAKE_COMMAND} -E false)
  endif()
  # The page server sees every process of the machine, so a fake game started
  # by an end-to-end test would make the page show the game as running.
  set_tests_properties(page.${page_test_name} PROPERTIES LABELS page TIMEOUT 300 RESOURCE_LOCK game_process
    ENVIRONMENT "KESTRAVA_PAGE_SERVER=$<TARGET_FILE:kestrava-page-server>;KESTRAVA_PAGE_SERVER_LOOPBACK=$<TARGET_FILE:kestrava-page-server-loopback>;KESTRAVA_BIN=$<TARGET_FILE:kestrava-companion>;KESTRAVA_BUILD_DIR=${CMAKE_BINARY_DIR};KESTRAVA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(NOT kestrava_unshare_status EQUAL 0)
    set_property(TEST page.${page_test_name} APPEND PROPERTY RESOURCE_LOCK game_process)
  endif()
  kestrava_add_resource_locks(page.${page_test_name} ${page_test})
endforeach()

