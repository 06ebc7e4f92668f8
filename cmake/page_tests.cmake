# Page tests: tests/page/*_test.mjs run the real page in headless Chromium
# (driven by playwright-core from npm) against kestrava-page-server, or its
# twin kestrava-page-server-loopback that asks loopback Steam and GitHub.
file(GLOB KESTRAVA_PAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/page/*_test.mjs)
find_program(KESTRAVA_NODE node)
foreach(page_test ${KESTRAVA_PAGE_TESTS})
  get_filename_component(page_test_name ${page_test} NAME_WE)
  if(KESTRAVA_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/node_modules/playwright-core)
    add_test(NAME page.${page_test_name} COMMAND ${KESTRAVA_NODE} --test --test-concurrency=1 ${page_test})
  else()
    # Without the npm packages the page cannot be tested: say so instead of passing.
    add_test(NAME page.${page_test_name} COMMAND ${CMAKE_COMMAND} -E false)
  endif()
  # The page server's game is a fake one (tests/page/harness.mjs), so page
  # tests never see the real processes other tests start.
  set_tests_properties(page.${page_test_name} PROPERTIES LABELS page TIMEOUT 300
    ENVIRONMENT "KESTRAVA_PAGE_SERVER=$<TARGET_FILE:kestrava-page-server>;KESTRAVA_PAGE_SERVER_LOOPBACK=$<TARGET_FILE:kestrava-page-server-loopback>;KESTRAVA_BIN=$<TARGET_FILE:kestrava-companion>;KESTRAVA_BUILD_DIR=${CMAKE_BINARY_DIR};KESTRAVA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  kestrava_add_resource_locks(page.${page_test_name} ${page_test})
endforeach()

