# Run at build time after a test program links: lists its GoogleTest cases and writes one CTest
# test per test suite (`Suite.*`), each run in one process. Used where a process start is
# expensive (the sanitized build), so the suite's cases share one.
#   -D TEST_EXECUTABLE=<program> -D TEST_LAUNCHER=<a|b|c or empty> -D TEST_DIR=<working folder>
#   -D TEST_TMPDIR=<the tests' temporary folder> -D CTEST_FILE=<output>
#   -D CASE_TIMEOUT=<seconds per case>
set(launcher "")
if(TEST_LAUNCHER)
  string(REPLACE "|" ";" launcher "${TEST_LAUNCHER}")
endif()
execute_process(COMMAND ${launcher} ${TEST_EXECUTABLE} --gtest_list_tests
                WORKING_DIRECTORY ${TEST_DIR} OUTPUT_VARIABLE listing RESULT_VARIABLE rc
                TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()

# The listing names a suite on a line of its own ("Suite." or "Prefix/Suite.  # TypeParam = …")
# and its cases below it, indented.
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line ${lines})
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(quoted_launcher "")
foreach(part ${launcher})
  string(APPEND quoted_launcher " [==[${part}]==]")
endforeach()
set(out "# generated from ${TEST_EXECUTABLE} --gtest_list_tests\n")
foreach(suite ${suites})
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  math(EXPR timeout "${count_${suite}} * ${CASE_TIMEOUT}")
  string(APPEND out
         "add_test([==[${suite}]==]${quoted_launcher} [==[${TEST_EXECUTABLE}]==] "
         "[==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${timeout} "
         "WORKING_DIRECTORY [==[${TEST_DIR}]==] ENVIRONMENT [==[TMPDIR=${TEST_TMPDIR}]==])\n")
endforeach()
file(WRITE ${CTEST_FILE} "${out}")
