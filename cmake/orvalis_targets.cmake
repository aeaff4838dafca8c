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
  _orvalis_once_read(ORVALIS_PLAIN_TARGETS ${name} _orvalis_check_plain_targets)
endfunction()

# _orvalis_once_read(LIST target function): adds the target to the global list LIST and has the
# function called once, when every folder is read (it takes the list from the property).
function(_orvalis_once_read list target function)
  set_property(GLOBAL APPEND PROPERTY ${list} ${target})
  get_property(scheduled GLOBAL PROPERTY ${list}_SCHEDULED)
  if(NOT scheduled)
    set_property(GLOBAL PROPERTY ${list}_SCHEDULED ON)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ${function})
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

# Precompiled headers. Almost every source of the project parses the same ~200,000 lines of
# standard library, JSON, fmt, Qt and GoogleTest headers before a line of its own; a target
# parses them once into its precompiled header instead. Each target builds its own, with its own
# flags, so the header always matches the compiler's view of that target. What a target may
# include is unchanged: Qt enters only targets that link Qt, GoogleTest only test programs.
set(ORVALIS_PCH_STD <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <span> <sstream> <string>
    <string_view> <thread> <utility> <variant> <vector> <nlohmann/json.hpp> <fmt/format.h>)
set(ORVALIS_PCH_QT_CORE <QObject> <QPointer> <QString> <QTimer>)
set(ORVALIS_PCH_QT_WIDGETS <QApplication> <QHBoxLayout> <QLabel> <QMouseEvent> <QPainter>
    <QPushButton> <QScrollArea> <QThreadPool> <QVBoxLayout> <QWidget>)
set(ORVALIS_PCH_TEST <gtest/gtest.h>)

# A precompiled header costs about as much as parsing its headers three times over (it is a
# hundred MB or more to write), and each translation unit that uses it saves one parse: a target
# of one or two batches compiles faster without it. The header is therefore given only to targets
# that compile at least this many C++ translation units, counted once every folder is read.
set(ORVALIS_PCH_MIN_UNITS 3)

# orvalis_precompile(target DEPS <the target's link dependencies> [TEST]): the Qt headers follow
# what the dependencies bring (Widgets through the kit and the layers above it, else Qt Core).
function(orvalis_precompile target)
  cmake_parse_arguments(ARG "TEST" "" "DEPS" ${ARGN})
  set(ARG_QT_CORE OFF)
  set(ARG_QT_WIDGETS OFF)
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^(Qt6::Widgets|orvalis_ui|orvalis_app|orvalis_app_.*|orvalis_views)$")
      set(ARG_QT_WIDGETS ON)
    elseif(dep MATCHES "^(Qt6::.*|orvalis_tray)$")
      set(ARG_QT_CORE ON)
    endif()
  endforeach()
  set(headers ${ORVALIS_PCH_STD})
  if(ARG_QT_CORE OR ARG_QT_WIDGETS)
    list(APPEND headers ${ORVALIS_PCH_QT_CORE})
  endif()
  if(ARG_QT_WIDGETS)
    list(APPEND headers ${ORVALIS_PCH_QT_WIDGETS})
  endif()
  if(ARG_TEST)
    list(APPEND headers ${ORVALIS_PCH_TEST})
  endif()
  # C sources (the audio shim) take none of it.
  list(TRANSFORM headers REPLACE "^<(.+)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  set_target_properties(${target} PROPERTIES ORVALIS_PCH_HEADERS "${headers}")
  _orvalis_once_read(ORVALIS_PCH_TARGETS ${target} _orvalis_apply_precompile)
endfunction()

# The C++ translation units a target compiles: its unity batches, the sources kept out of them
# (listed in unity_alone.cmake, or with compile settings of their own), and the moc output.
function(_orvalis_cxx_units target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
  set(batched 0)
  set(alone 0)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.(cpp|cxx|cc)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
    set(own OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS
                     INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own ON)
      endif()
    endforeach()
    if(unity AND NOT own)
      math(EXPR batched "${batched} + 1")
    else()
      math(EXPR alone "${alone} + 1")
    endif()
  endforeach()
  set(units ${alone})
  if(batched GREATER 0)
    math(EXPR units "${units} + (${batched} + ${batch} - 1) / ${batch}")
  endif()
  get_target_property(moc ${target} AUTOMOC)
  if(moc)
    math(EXPR units "${units} + 1")
  endif()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

function(_orvalis_apply_precompile)
  get_property(targets GLOBAL PROPERTY ORVALIS_PCH_TARGETS)
  foreach(target ${targets})
    _orvalis_cxx_units(${target} units)
    if(units GREATER_EQUAL ORVALIS_PCH_MIN_UNITS)
      get_target_property(headers ${target} ORVALIS_PCH_HEADERS)
      target_precompile_headers(${target} PRIVATE ${headers})
    endif()
  endforeach()
endfunction()

# orvalis_batch(target): unity builds. A target's sources are compiled sixteen at a time in one
# translation unit, so the templates they share (JSON, std::function, Qt's containers) are
# instantiated and optimised once per batch instead of once per file. File-local names must
# therefore differ between the files of one target, or the file is listed in unity_alone.cmake.
function(orvalis_batch target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ORVALIS_UNITY_BUILD}
                                             UNITY_BUILD_BATCH_SIZE 16)
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(rel IN_LIST ORVALIS_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  # A test fixture in an anonymous namespace is right in its own file; g++ only objects to it once
  # the file is included into a batch.
  if(ORVALIS_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# orvalis_named_frames(target): a program whose crash reports name its own functions. The panic
# hook names frames through the dynamic symbol table, the one table a stripped package keeps, so
# the program's C++ symbols go there. Its C symbols stay out: some stand in for libraries the
# client opens at run time (FFmpeg, SDL), which would bind to the stand-ins rather than to their
# own functions once exported.
function(orvalis_named_frames target)
  target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol=_Z*"
                      "LINKER:--export-dynamic-symbol=main")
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
  orvalis_precompile(${name})
  orvalis_batch(${name})
endfunction()

# orvalis_module(name [QT] [PARTS sub ...] DEPS ...): one folder of the client (src/<folder>/,
# subfolders included) as a static library of all its .cpp files. Includes are written from src/
# ("serve/engine.h"), but the target's include root holds only its own folder: the build tree
# gets <root>/<folder> as a link to src/<folder>, so "app/core/desktop.h" is found only by targets
# that link orvalis_app. Without QT the module is plain C++ and may link plain targets only.
# PARTS makes the module of those subfolders of the folder alone, and its include root holds only
# them (<root>/<folder>/<sub> each a link), so one folder can hold layers of its own: app/'s
# ground, its features and the shell over them see only the parts they link.
#   orvalis_module(orvalis_nav DEPS orvalis_texts)            # src/nav/CMakeLists.txt
#   orvalis_module(orvalis_app_core QT PARTS core DEPS orvalis_ui Qt6::Widgets)
function(orvalis_module name)
  cmake_parse_arguments(ARG "QT" "" "DEPS;SOURCES;PARTS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  file(MAKE_DIRECTORY ${root})
  if(ARG_PARTS)
    # A build tree made before the folder was split holds <root>/<folder> as a link to the whole
    # folder, and a part removed since leaves its link: neither may stay visible.
    if(IS_SYMLINK ${root}/${folder})
      file(REMOVE ${root}/${folder})
    endif()
    file(MAKE_DIRECTORY ${root}/${folder})
    file(GLOB linked LIST_DIRECTORIES true ${root}/${folder}/*)
    foreach(link ${linked})
      get_filename_component(part ${link} NAME)
      if(IS_SYMLINK ${link} AND NOT part IN_LIST ARG_PARTS)
        file(REMOVE ${link})
      endif()
    endforeach()
    set(srcs "")
    foreach(part ${ARG_PARTS})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${part} ${root}/${folder}/${part} SYMBOLIC)
      file(GLOB_RECURSE part_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.cpp)
      list(APPEND srcs ${part_srcs})
    endforeach()
  else()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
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
  orvalis_precompile(${name} DEPS ${ARG_DEPS})
  orvalis_batch(${name})
endfunction()

# The tests' temporary folder, inside the build tree: the job logs and scratch files the suites
# leave would otherwise pile up in the user's own private temporary folder, which the client reads
# at every start.
set(ORVALIS_TEST_TMPDIR ${PROJECT_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${ORVALIS_TEST_TMPDIR})

# orvalis_test(NAME SOURCES a.cpp b.cpp DEPS lib ... [NO_MAIN]): one GoogleTest executable, every
# case its own CTest test so `ctest -j` spreads them over the cores. With ORVALIS_TEST_PER_SUITE,
# every GoogleTest suite is one CTest test instead, its cases run in one process. NO_MAIN: the sources bring their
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
  # The build's folders come from test_paths.h (tests/CMakeLists.txt), never from definitions.
  target_link_libraries(${name} PRIVATE orvalis_test_paths orvalis_test_environment)
  orvalis_warnings(${name})
  orvalis_precompile(${name} DEPS ${ARG_DEPS} TEST)
  orvalis_batch(${name})
  # A test's own code runs once per case; the code it tests keeps the build's optimisation. Under
  # the sanitizers the test code is not optimised at all: that halves its compile time, and the
  # checks are the same (they only see more). Its warnings that need optimisation's flow analysis
  # are the regular build's to report, from the same sources.
  if(ORVALIS_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  else()
    target_compile_options(${name} PRIVATE -O1)
  endif()
  # gtest_discover_tests keeps only the first entry of a list in PROPERTIES, so the environment is
  # given through a launcher that runs both the discovery and every test.
  if(ARG_ENV)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ARG_ENV}")
  endif()
  if(ORVALIS_TEST_PER_SUITE)
    _orvalis_suite_tests(${name} ${ARG_TIMEOUT} "${ARG_ENV}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT TMPDIR=${ORVALIS_TEST_TMPDIR})
  endif()
endfunction()

# One CTest test per GoogleTest suite instead of per case (cmake/gtest_suites.cmake writes them
# once the program is built). The listing is an output of its own, so switching an existing build
# tree to this mode writes it without relinking.
function(_orvalis_suite_tests name case_timeout env)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  set(launcher "")
  if(env)
    string(JOIN "|" launcher ${CMAKE_COMMAND} -E env ${env})
  endif()
  add_custom_command(
    OUTPUT ${ctest_file}
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}> -D "TEST_LAUNCHER=${launcher}"
            -D TEST_DIR=${CMAKE_CURRENT_BINARY_DIR} -D TEST_TMPDIR=${ORVALIS_TEST_TMPDIR}
            -D CTEST_FILE=${ctest_file}
            -D CASE_TIMEOUT=${case_timeout} -P ${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake
    DEPENDS ${name} ${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake
    COMMENT "Listing the test suites of ${name}"
    VERBATIM)
  add_custom_target(${name}_suites ALL DEPENDS ${ctest_file})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(WRITE ${include_file}
       "if(EXISTS [==[${ctest_file}]==])\n"
       "  include([==[${ctest_file}]==])\n"
       "else()\n"
       "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
