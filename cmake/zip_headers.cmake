# minizip's pkg-config file adds its own header folder to the include path,
# where its zip.h would hide libzip's <zip.h>. Take that folder out again:
# minizip is included as <minizip/zip.h>, libzip as <zip.h>.
get_target_property(_kestrava_dep_includes PkgConfig::DEPS INTERFACE_INCLUDE_DIRECTORIES)
if(_kestrava_dep_includes)
  list(FILTER _kestrava_dep_includes EXCLUDE REGEX "/minizip/?$")
  set_target_properties(PkgConfig::DEPS PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_kestrava_dep_includes}")
endif()
