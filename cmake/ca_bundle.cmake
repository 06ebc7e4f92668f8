# Embeds the root authorities the HTTPS client trusts into kestrava_core, so
# nothing is read from the system's certificate store at run time. The bundle
# is the file named by KESTRAVA_CA_BUNDLE when the program is built.
enable_language(ASM)

# Writes an assembler source that holds the file's bytes under symbol_data,
# followed by a NUL byte, and its length (64 bits) under symbol_size.
function(kestrava_embed_file out_var symbol file)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${file} (for ${symbol}) is not a file")
  endif()
  set(source "${CMAKE_BINARY_DIR}/generated/${symbol}.S")
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT [[
  .section .rodata.@symbol@,"a"
  .global @symbol@_data
  .global @symbol@_size
  .balign 16
@symbol@_data:
  .incbin "@file@"
@symbol@_end:
  .byte 0
  .balign 8
@symbol@_size:
  .quad @symbol@_end - @symbol@_data
  .section .note.GNU-stack,"",@progbits
]])
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${file}")
  set(${out_var} "${source}" PARENT_SCOPE)
endfunction()

kestrava_embed_file(kestrava_ca_bundle_source kestrava_ca_bundle "${KESTRAVA_CA_BUNDLE}")
target_sources(kestrava_core PRIVATE "${kestrava_ca_bundle_source}")
