# orvalis_embed_fonts(target): links the interface fonts into `target` as orvalis_font_sans_regular,
# orvalis_font_sans_bold and orvalis_font_mono_regular, from the installed Debian packages, so the
# interface never depends on what the machine has installed, and the symbol and emoji faces that
# stand behind them as orvalis_font_fallback_{symbols2,symbols,math,emoji}.
#
# Debian ships Noto Sans CJK as collections of ten faces each (five regions, sans and mono); the
# interface needs only the simplified Chinese sans face of each weight, so the build cuts those
# out with fontTools (python3-fonttools) and embeds them alone: the text system then parses two
# faces at start-up instead of twenty.
set(ORVALIS_FONT_DIR_NOTO /usr/share/fonts/opentype/noto)
set(ORVALIS_FONT_DIR_MONO /usr/share/fonts/truetype/jetbrains-mono)
set(ORVALIS_FONT_DIR_NOTO_CORE /usr/share/fonts/truetype/noto)
set(ORVALIS_EMOJI_DATA /usr/share/unicode/emoji/emoji-data.txt)
set(ORVALIS_FONT_FAMILY_SANS "Noto Sans CJK SC")
# The Debian package takes the interface faces from Debian's font packages (fonts-noto-cjk,
# fonts-jetbrains-mono), on which it depends, rather than carrying copies of its own; the AppImage,
# which cannot depend on anything, keeps them linked in. The cut symbol and emoji faces are linked
# in either way: they hold only what the interface faces lack.
option(ORVALIS_EMBED_FONTS "Link the interface fonts into the client (OFF: the system's font packages provide them)" ON)

# Debian's fontTools serves the system interpreter; a python3 of another origin earlier on the
# PATH would not have it, so /usr/bin is asked first.
find_program(ORVALIS_FONT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ORVALIS_FONT_PYTHON)
  find_program(ORVALIS_FONT_PYTHON NAMES python3 REQUIRED)
endif()

function(orvalis_embed_fonts target)
  execute_process(COMMAND ${ORVALIS_FONT_PYTHON} -c "import fontTools.ttLib"
                  RESULT_VARIABLE no_fonttools OUTPUT_QUIET ERROR_QUIET)
  if(no_fonttools)
    message(FATAL_ERROR "${ORVALIS_FONT_PYTHON} cannot import fontTools: run scripts/setup (python3-fonttools)")
  endif()
  set(script ${PROJECT_SOURCE_DIR}/cmake/extract_font_face.py)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/fonts)
  foreach(face "sans_regular;NotoSansCJK-Regular.ttc;Regular;NotoSansCJKsc-Regular.otf"
               "sans_bold;NotoSansCJK-Bold.ttc;Bold;NotoSansCJKsc-Bold.otf")
    list(GET face 0 sym)
    list(GET face 1 collection)
    list(GET face 2 style)
    list(GET face 3 file)
    set(collection ${ORVALIS_FONT_DIR_NOTO}/${collection})
    if(NOT EXISTS ${collection})
      message(FATAL_ERROR "${collection} is missing: run scripts/setup (fonts-noto-cjk)")
    endif()
    add_custom_command(
      OUTPUT ${out_dir}/${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${ORVALIS_FONT_PYTHON} ${script} ${collection} ${ORVALIS_FONT_FAMILY_SANS} ${style}
              ${out_dir}/${file}
      DEPENDS ${collection} ${script}
      COMMENT "Extracting ${ORVALIS_FONT_FAMILY_SANS} ${style} from ${collection}"
      VERBATIM)
    # Listed as a source so the target runs the extraction before assembling the embedding (and,
    # with the system's fonts, before the fallback faces are cut against the regular face).
    target_sources(${target} PRIVATE ${out_dir}/${file})
    set_source_files_properties(${out_dir}/${file} PROPERTIES HEADER_FILE_ONLY ON)
    if(ORVALIS_EMBED_FONTS)
      orvalis_embed(${target} orvalis_font_${sym} ${out_dir}/${file})
    endif()
  endforeach()

  set(mono ${ORVALIS_FONT_DIR_MONO}/JetBrainsMono-Regular.ttf)
  if(NOT EXISTS ${mono})
    message(FATAL_ERROR "${mono} is missing: run scripts/setup (fonts-jetbrains-mono)")
  endif()
  if(ORVALIS_EMBED_FONTS)
    orvalis_embed(${target} orvalis_font_mono_regular ${mono})
    set(embedded 1)
  else()
    set(embedded 0)
  endif()
  # Set in both cases, so switching it recompiles only this file.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/ui/fonts.cpp TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_DEFINITIONS "ORVALIS_EMBED_FONTS=${embedded}")

  # Neither face has the symbols and emoji that texts and answers use; cmake/cut_fallback_faces.py
  # cuts them out of Noto's symbol, mathematics and colour emoji faces.
  set(sources "")
  set(outputs "")
  foreach(face "symbols2;NotoSansSymbols2-Regular.ttf;fonts-noto-core"
               "symbols;NotoSansSymbols-Regular.ttf;fonts-noto-core"
               "math;NotoSansMath-Regular.ttf;fonts-noto-core"
               "emoji;NotoColorEmoji.ttf;fonts-noto-color-emoji")
    list(GET face 0 sym)
    list(GET face 1 file)
    list(GET face 2 package)
    set(source ${ORVALIS_FONT_DIR_NOTO_CORE}/${file})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${source} is missing: run scripts/setup (${package})")
    endif()
    list(APPEND sources ${source})
    list(APPEND outputs ${out_dir}/${file})
    orvalis_embed(${target} orvalis_font_fallback_${sym} ${out_dir}/${file})
  endforeach()
  if(NOT EXISTS ${ORVALIS_EMOJI_DATA})
    message(FATAL_ERROR "${ORVALIS_EMOJI_DATA} is missing: run scripts/setup (unicode-data)")
  endif()
  set(cutter ${PROJECT_SOURCE_DIR}/cmake/cut_fallback_faces.py)
  # Only the interface face counts as covering a character: the mono face falls back to it, and
  # a symbol JetBrains Mono has must still be cut for the interface text.
  set(primaries ${out_dir}/NotoSansCJKsc-Regular.otf)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${ORVALIS_FONT_PYTHON} ${cutter} ${ORVALIS_EMOJI_DATA} ${out_dir} ${primaries} --
            ${sources}
    DEPENDS ${cutter} ${ORVALIS_EMOJI_DATA} ${primaries} ${sources}
    COMMENT "Cutting the symbol and emoji fallback faces"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
  set_source_files_properties(${outputs} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()
