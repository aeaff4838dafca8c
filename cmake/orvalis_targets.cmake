# Small helpers so every folder declares its targets the same way.

# orvalis_library(NAME folder-relative sources are globbed from src/, headers live in include/)
#   orvalis_library(support DEPS Threads::Threads)
function(orvalis_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
                                            ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${name} STATIC ${srcs} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  orvalis_warnings(${name})
endfunction()

# orvalis_test(NAME SOURCES a.cpp b.cpp DEPS lib ... [NO_MAIN]): one GoogleTest executable, every
# case its own CTest test so `ctest -j` spreads them over the cores. NO_MAIN: the sources bring their
# own main() (e.g. to create a QApplication first).
function(orvalis_test name)
  cmake_parse_arguments(ARG "NO_MAIN" "TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    ORVALIS_BIN_DIR="${ORVALIS_BIN_DIR}"
    ORVALIS_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    ORVALIS_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
  orvalis_warnings(${name})
  # gtest_discover_tests keeps only the first entry of a list in PROPERTIES, so the environment is
  # given through a launcher that runs both the discovery and every test.
  if(ARG_ENV)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ARG_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
