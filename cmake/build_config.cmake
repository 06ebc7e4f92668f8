# The build-time settings that the code reads, written once into the generated
# header core/base/build_config.h. A setting reaches the code only through it:
# there are no compile definitions to forget, and no defaults in the code.
# The network endpoints and the trust are not here: they come with the
# embedded endpoints object (cmake/ca_bundle.cmake).
if(NOT KESTRAVA_STEAM_APP_ID MATCHES "^[0-9]+$")
  message(FATAL_ERROR "KESTRAVA_STEAM_APP_ID (${KESTRAVA_STEAM_APP_ID}) is not a number")
endif()
set(KESTRAVA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.h.in"
               "${KESTRAVA_GENERATED_DIR}/core/base/build_config.h" @ONLY)
