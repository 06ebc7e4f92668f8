# Embedded page files and icons: every file under ui/ (and the PNG icons) is
# Brotli-compressed at build time into one generated source of kestrava_shell.
# Nothing of the page is read from disk when the program runs. The tool that
# writes it is kestrava-embed-assets (tools/embed_assets.cc).

# The fonts are not in the repository: scripts/fetch-fonts.sh takes them from
# the pinned npm packages. A page without them would silently fall back to
# other letters, so the build stops instead.
foreach(font barlow-latin-400-normal.woff2 barlow-latin-500-normal.woff2 barlow-latin-600-normal.woff2
             barlow-semi-condensed-latin-600-normal.woff2 barlow-semi-condensed-latin-700-normal.woff2 OFL.txt)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/ui/fonts/${font})
    message(FATAL_ERROR "ui/fonts/${font} is missing: run scripts/fetch-fonts.sh (it needs npm) before building")
  endif()
endforeach()

# Writes the generated source generated/NAME.cc, the page holding
# community_host where app.js says @KESTRAVA_STEAM_COMMUNITY_HOST@, so the
# page tells a pasted Workshop link by the same host as the back end's link
# reader (the endpoints object of cmake/ca_bundle.cmake); answers its path in
# out_var. The loopback build embeds its own (cmake/loopback_endpoints.cmake).
function(kestrava_assets_source out_var name community_host)
  file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
  file(GLOB icon_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)
  list(SORT ui_files)
  list(SORT icon_files)
  set(source ${CMAKE_BINARY_DIR}/generated/${name}.cc)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND kestrava-embed-assets ${source}
            --define KESTRAVA_STEAM_COMMUNITY_HOST ${community_host}
            --table web_assets ${CMAKE_SOURCE_DIR}/ui ${ui_files}
            --table icon_assets ${CMAKE_SOURCE_DIR}/icons ${icon_files}
    DEPENDS kestrava-embed-assets ${ui_files} ${icon_files}
    COMMENT "Embedding the page files (${name})"
    VERBATIM)
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()

kestrava_assets_source(KESTRAVA_ASSETS_SOURCE web_assets_data "${KESTRAVA_STEAM_COMMUNITY_HOST}")
set(KESTRAVA_GENERATED_APP_SOURCES ${KESTRAVA_ASSETS_SOURCE})
