# Small helpers so every folder declares its targets the same way.

# The layers are guarded by what each target can see: a target finds only the headers of itself
# and of the targets it links, so an include the wrong way (a plain module reaching for Qt or
# app/, a library reaching for the client) fails to compile instead of slipping in.
#
# Plain C++ targets (the libraries, and src/'s texts, data, serve, prefs, nav) may link only plain
# targets: a Qt target or a module declared QT among their link dependencies stops the
# configuration, and so does a library linking a module of the client. The check runs once every
# folder is read, so the order of folders cannot hide a dependency on a target declared later.
function(_orvalis_plain name)
  set_property(GLOBAL APPEND PROPERTY ORVALIS_PLAIN_TARGETS ${name})
  get_property(scheduled GLOBAL PROPERTY ORVALIS_PLAIN_CHECK_SCHEDULED)
  if(NOT scheduled)
    set_property(GLOBAL PROPERTY ORVALIS_PLAIN_CHECK_SCHEDULED ON)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _orvalis_check_plain_targets)
  endif()
endfunction()

function(_orvalis_check_plain_targets)
  get_property(plain GLOBAL PROPERTY ORVALIS_PLAIN_TARGETS)
  foreach(name ${plain})
    get_target_property(deps ${name} LINK_LIBRARIES)
    foreach(dep ${deps})
      set(qt OFF)
      if(dep MATCHES "^Qt[0-9]*::")
        set(qt ON)
      elseif(TARGET ${dep})
        get_target_property(qt ${dep} ORVALIS_QT)
      endif()
      if(qt)
        message(FATAL_ERROR "${name} is plain C++ and may not link ${dep}, which uses Qt")
      endif()
      get_target_property(library ${name} ORVALIS_LIBRARY)
      if(library AND TARGET ${dep})
        get_target_property(module ${dep} ORVALIS_MODULE)
        if(module)
          message(FATAL_ERROR "the library ${name} may not link ${dep}, a module of the client")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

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
  set_target_properties(${name} PROPERTIES ORVALIS_LIBRARY ON)
  _orvalis_plain(${name})
  orvalis_warnings(${name})
endfunction()

# orvalis_module(name [QT] DEPS ...): one folder of the client (src/<folder>/, subfolders
# included) as a static library of all its .cpp files. Includes are written from src/
# ("serve/engine.h"), but the target's include root holds only its own folder: the build tree
# gets <root>/<folder> as a link to src/<folder>, so "app/desktop.h" is found only by targets
# that link orvalis_app. Without QT the module is plain C++ and may link plain targets only.
#   orvalis_module(orvalis_nav DEPS orvalis_texts)            # src/nav/CMakeLists.txt
#   orvalis_module(orvalis_app QT DEPS orvalis_ui Qt6::Widgets)
function(orvalis_module name)
  cmake_parse_arguments(ARG "QT" "" "DEPS;SOURCES" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES ORVALIS_MODULE ON ORVALIS_QT ${ARG_QT})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    _orvalis_plain(${name})
  endif()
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
