# Warning flags for the project's own targets (never for third-party code).
function(orvalis_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
  if(ORVALIS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
