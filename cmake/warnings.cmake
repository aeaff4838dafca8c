# Warning flags for the project's own targets (never for third-party code).
function(orvalis_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
  # g++ 12 reports std::string's own inlined copies as out of bounds or overflowing (its bug
  # 105329) once the standard headers come from a precompiled header, where they lose their
  # system-header quiet.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread>")
  endif()
  # Under the sanitizers g++'s flow analysis sees the instrumentation, not the program, and flags
  # std::variant and std::optional members as maybe uninitialised; the regular build keeps it.
  if(ORVALIS_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(ORVALIS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
