# Test build only: an endpoints object (cmake/ca_bundle.cmake) whose Steam Web
# API host, GitHub API host and loader repository's page are loopback ports,
# whose Steam community host is a name of its own and whose trust is a test
# authority made when the tests are built, with the page embedded for that
# community host (cmake/assets.cmake), and the tools linked with both:
# kestrava-invoke-loopback, kestrava-page-server-loopback and
# kestrava-window-probe-loopback. Linked ahead of kestrava_services and
# kestrava_shell, they keep the libraries' own endpoints and page out.
#
# The ports are fixed per build folder, below the range the system hands out
# for ephemeral ports; build/loopback/endpoints.json tells tests where to
# serve ({"steam_api_port", "github_port", "community_host", "dir"} with dir
# holding ca.pem, server.pem and server.key). The community host is never
# asked: links of it are only read. The GitHub port serves both the API and the
# repository's page. A test serving a port holds the ctest resource lock of
# that name ("loopback_steam_api", "loopback_github").
set(KESTRAVA_LOOPBACK_DIR "${CMAKE_BINARY_DIR}/loopback")
string(MD5 kestrava_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${kestrava_build_hash}" 0 4 kestrava_port_hex)
math(EXPR kestrava_loopback_port "0x${kestrava_port_hex} % 10000 + 20000")
math(EXPR kestrava_loopback_github_port "${kestrava_loopback_port} + 1")
set(kestrava_loopback_community_host "community.loopback.test")
file(MAKE_DIRECTORY "${KESTRAVA_LOOPBACK_DIR}")
file(WRITE "${KESTRAVA_LOOPBACK_DIR}/endpoints.json"
  "{\"steam_api_port\": ${kestrava_loopback_port}, \"github_port\": ${kestrava_loopback_github_port}, "
  "\"community_host\": \"${kestrava_loopback_community_host}\", \"dir\": \"${KESTRAVA_LOOPBACK_DIR}\"}\n")

add_custom_command(
  OUTPUT "${KESTRAVA_LOOPBACK_DIR}/ca.pem" "${KESTRAVA_LOOPBACK_DIR}/server.pem" "${KESTRAVA_LOOPBACK_DIR}/server.key"
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tests/e2e/loopback_https.py" make-ca "${KESTRAVA_LOOPBACK_DIR}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tests/e2e/loopback_https.py"
  COMMENT "Making the loopback test authority")
kestrava_endpoints_source(kestrava_loopback_endpoints_source loopback_endpoints
  "${KESTRAVA_LOOPBACK_DIR}/ca.pem"
  "127.0.0.1:${kestrava_loopback_port}"
  "${kestrava_loopback_community_host}"
  "127.0.0.1:${kestrava_loopback_github_port}"
  "https://127.0.0.1:${kestrava_loopback_github_port}/quillmoss/LoamValeModLoader")
kestrava_assets_source(kestrava_loopback_assets_source loopback_web_assets_data "${kestrava_loopback_community_host}")
add_library(kestrava_loopback_endpoints OBJECT
  "${kestrava_loopback_endpoints_source}" "${KESTRAVA_LOOPBACK_DIR}/ca.pem" "${kestrava_loopback_assets_source}")
target_include_directories(kestrava_loopback_endpoints PRIVATE ${CMAKE_SOURCE_DIR})

# A twin of the tool built from main_source, with the loopback endpoints.
function(kestrava_add_loopback_tool name main_source)
  add_executable(${name} "${main_source}")
  target_link_libraries(${name} PRIVATE kestrava_loopback_endpoints kestrava_testing)
endfunction()

kestrava_add_loopback_tool(kestrava-invoke-loopback ${CMAKE_SOURCE_DIR}/tests/tools/invoke_main.cc)
kestrava_add_loopback_tool(kestrava-page-server-loopback ${CMAKE_SOURCE_DIR}/tests/tools/page_server_main.cc)
# The window probe's twin that asks the loopback Steam Web API, for the
# window's screenshots of a Get mods page with cards.
kestrava_add_loopback_tool(kestrava-window-probe-loopback ${CMAKE_SOURCE_DIR}/tests/tools/window_probe_main.cc)
