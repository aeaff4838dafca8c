# orvalis_embed(target SYMBOL file): links `file`'s bytes into `target` without turning them into
# C++ source (an assembler .incbin keeps large fonts cheap to build). Declare them with
# ORVALIS_DECLARE_EMBED(SYMBOL) from "embedded.h" and read them as a std::span<const std::byte>.
enable_language(ASM)
set(ORVALIS_EMBED_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/embed)
function(orvalis_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}.in
"    .section .rodata
    .balign 16
    .global ${symbol}_data
${symbol}_data:
    .incbin \"${file}\"
    .global ${symbol}_end
${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES LANGUAGE ASM OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
  target_include_directories(${target} PUBLIC ${ORVALIS_EMBED_INCLUDE})
endfunction()
