# orvalis_soname(<var> <imported target>): the soname of a shared library target, read from the
# file it names, for a program that opens the library at run time rather than linking it.
function(orvalis_soname out target)
  get_target_property(location ${target} LOCATION)
  execute_process(COMMAND objdump -p ${location} OUTPUT_VARIABLE dynamic ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^\n]+)" found "${dynamic}")
  if(NOT found)
    message(FATAL_ERROR "no soname in ${location}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" soname)
  set(${out} ${soname} PARENT_SCOPE)
endfunction()
