# The reference program of the one-file check benchmark: the same work as
# the smallest check (read and parse one mod.toml) linking only the TOML
# library, so its start-up and memory are the floor to compare against.
pkg_check_modules(TOMLPP_ONLY REQUIRED IMPORTED_TARGET tomlplusplus)
add_executable(kestrava-toml-reference ${CMAKE_SOURCE_DIR}/bench/reference/toml_check.cc)
target_link_libraries(kestrava-toml-reference PRIVATE PkgConfig::TOMLPP_ONLY)
