# Embeds the HTTPS client's trusted root authorities (the file named by
# KESTRAVA_CA_BUNDLE) and the Steam Web API host into kestrava_core, so
# nothing is read from the system's certificate store or the environment at
# run time. A test build links another such object in front of the library
# to point the program at a loopback server (cmake/loopback_endpoints.cmake).
enable_language(ASM)

# Writes an assembler source holding the bundle's bytes (NUL-terminated) as
# kestrava_ca_bundle_data, their count as kestrava_ca_bundle_size and the
# host as kestrava_steam_api_host; answers its path in out_var.
function(kestrava_endpoints_source out_var name bundle steam_api_host)
  set(source "${CMAKE_BINARY_DIR}/generated/${name}.S")
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT [[
  .section .rodata.kestrava_endpoints,"a"
  .global kestrava_ca_bundle_data
  .global kestrava_ca_bundle_size
  .global kestrava_steam_api_host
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
  .section .note.GNU-stack,"",@progbits
]])
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${bundle}")
  set(${out_var} "${source}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${KESTRAVA_CA_BUNDLE}" OR IS_DIRECTORY "${KESTRAVA_CA_BUNDLE}")
  message(FATAL_ERROR "KESTRAVA_CA_BUNDLE (${KESTRAVA_CA_BUNDLE}) is not a file")
endif()
if(NOT KESTRAVA_STEAM_API_HOST MATCHES "^[A-Za-z0-9.:-]+$")
  message(FATAL_ERROR "KESTRAVA_STEAM_API_HOST (${KESTRAVA_STEAM_API_HOST}) is not a host[:port]")
endif()
kestrava_endpoints_source(kestrava_endpoints endpoints "${KESTRAVA_CA_BUNDLE}" "${KESTRAVA_STEAM_API_HOST}")
target_sources(kestrava_core PRIVATE "${kestrava_endpoints}")
