# Embeds the HTTPS client's trusted root authorities (the file named by
# KESTRAVA_CA_BUNDLE) and the network endpoints (KESTRAVA_STEAM_API_HOST,
# KESTRAVA_STEAM_COMMUNITY_HOST, KESTRAVA_GITHUB_API_HOST,
# KESTRAVA_LOADER_REPO_PAGE) into kestrava_services
# as one object (core/CMakeLists.txt), so nothing is read from the system's
# certificate store or the environment at run time. A test tool links another
# such object in front of the library to point the program at loopback
# servers (cmake/loopback_endpoints.cmake).
enable_language(ASM)

# Writes an assembler source holding the bundle's bytes (NUL-terminated) as
# kestrava_ca_bundle_data, their count as kestrava_ca_bundle_size and the
# endpoints as the NUL-terminated texts kestrava_steam_api_host,
# kestrava_steam_community_host, kestrava_github_api_host and
# kestrava_loader_repo_page; answers its path in
# out_var. Every such object defines all of these symbols, so one linked in
# front of kestrava_services keeps the library's own member out of the link.
function(kestrava_endpoints_source out_var name bundle steam_api_host steam_community_host github_api_host
         loader_repo_page)
  # The community host also goes into the page's script (cmake/assets.cmake),
  # so this pattern keeps it a plain text there too.
  foreach(host IN ITEMS "${steam_api_host}" "${steam_community_host}" "${github_api_host}")
    if(NOT host MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
      message(FATAL_ERROR "The host ${host} is not a host[:port]")
    endif()
  endforeach()
  if(NOT loader_repo_page MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~-]+)+$")
    message(FATAL_ERROR "The loader repository's page ${loader_repo_page} is not an https address without a final /")
  endif()
  set(source "${CMAKE_BINARY_DIR}/generated/${name}.S")
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT [[
  .section .rodata.kestrava_endpoints,"a"
  .global kestrava_ca_bundle_data
  .global kestrava_ca_bundle_size
  .global kestrava_steam_api_host
  .global kestrava_steam_community_host
  .global kestrava_github_api_host
  .global kestrava_loader_repo_page
  .balign 16
kestrava_ca_bundle_data:
  .incbin "@bundle@"
kestrava_ca_bundle_end:
  .byte 0
  .balign 8
kestrava_ca_bundle_size:
  .quad kestrava_ca_bundle_end - kestrava_ca_bundle_data
kestrava_steam_api_host:
  .asciz "@steam_api_host@"
kestrava_steam_community_host:
  .asciz "@steam_community_host@"
kestrava_github_api_host:
  .asciz "@github_api_host@"
kestrava_loader_repo_page:
  .asciz "@loader_repo_page@"
  .section .note.GNU-stack,"",@progbits
]])
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${bundle}")
  set(${out_var} "${source}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${KESTRAVA_CA_BUNDLE}" OR IS_DIRECTORY "${KESTRAVA_CA_BUNDLE}")
  message(FATAL_ERROR "KESTRAVA_CA_BUNDLE (${KESTRAVA_CA_BUNDLE}) is not a file")
endif()
