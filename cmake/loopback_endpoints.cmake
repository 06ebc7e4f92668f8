# Test build only: kestrava-invoke-loopback is kestrava-invoke with the Steam
# Web API host set to a loopback port and trust in a test authority made when
# the tests are built, so end-to-end tests can serve item details themselves.
# Its endpoints object is linked ahead of kestrava_core, whose own endpoints
# member is then never pulled in. The port is fixed per build folder, below
# the range the system hands out for ephemeral ports.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KESTRAVA_LOOPBACK_DIR "${CMAKE_BINARY_DIR}/loopback")
string(MD5 kestrava_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${kestrava_build_hash}" 0 4 kestrava_port_hex)
math(EXPR kestrava_loopback_port "0x${kestrava_port_hex} % 10000 + 20000")
file(MAKE_DIRECTORY "${KESTRAVA_LOOPBACK_DIR}")
file(WRITE "${KESTRAVA_LOOPBACK_DIR}/endpoints.json"
  "{\"steam_api_port\": ${kestrava_loopback_port}, \"dir\": \"${KESTRAVA_LOOPBACK_DIR}\"}\n")

add_custom_command(
  OUTPUT "${KESTRAVA_LOOPBACK_DIR}/ca.pem" "${KESTRAVA_LOOPBACK_DIR}/server.pem" "${KESTRAVA_LOOPBACK_DIR}/server.key"
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tests/loopback_https.py" make-ca "${KESTRAVA_LOOPBACK_DIR}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tests/loopback_https.py"
  COMMENT "Making the loopback test authority")
kestrava_endpoints_source(kestrava_loopback_endpoints loopback_endpoints
  "${KESTRAVA_LOOPBACK_DIR}/ca.pem" "127.0.0.1:${kestrava_loopback_port}")

add_executable(kestrava-invoke-loopback tests/invoke_main.cc "${kestrava_loopback_endpoints}")
target_link_libraries(kestrava-invoke-loopback PRIVATE kestrava_testing)
