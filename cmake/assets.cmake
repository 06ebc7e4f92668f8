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

file(GLOB_RECURSE KESTRAVA_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
file(GLOB KESTRAVA_ICON_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)
list(SORT KESTRAVA_UI_FILES)
list(SORT KESTRAVA_ICON_FILES)

set(KESTRAVA_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/web_assets_data.cc)
add_custom_command(
  OUTPUT ${KESTRAVA_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND kestrava-embed-assets ${KESTRAVA_ASSETS_SOURCE}
          --table web_assets ${CMAKE_SOURCE_DIR}/ui ${KESTRAVA_UI_FILES}
          --table icon_assets ${CMAKE_SOURCE_DIR}/icons ${KESTRAVA_ICON_FILES}
  DEPENDS kestrava-embed-assets ${KESTRAVA_UI_FILES} ${KESTRAVA_ICON_FILES}
  COMMENT "Embedding the page files"
  VERBATIM)

set(KESTRAVA_GENERATED_APP_SOURCES ${KESTRAVA_ASSETS_SOURCE})
