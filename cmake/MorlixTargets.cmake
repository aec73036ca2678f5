# morlix_library(NAME [LIBS ...])
# One static library per source folder, made of every .cpp in the folder.
function(morlix_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    # A folder whose units are all header-only (or not written yet).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# Test helpers are compiled once per tree and linked by the programs that
# need them:
# - morlix_test_support: tests/support/*.cpp, an object library whose
#   objects every test program takes whole (its temporary home is set up
#   by a static constructor, which an archive would leave out);
# - morlix_test_<folder>: a static library of the folder's *Support.cpp
#   (and the extra HELPERS the folder names), linked by every test program
#   of the folder and by other folders' programs that use its helpers.
function(morlix_test_support_library)
  if(TARGET morlix_test_support)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_library(morlix_test_support OBJECT ${sources})
  target_include_directories(morlix_test_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(morlix_test_support PUBLIC gtest Threads::Threads)
endfunction()

# morlix_test_helpers(NAME SOURCES <files...> LIBS <libs...>)
# A static library of test helpers; nothing when SOURCES is empty.
function(morlix_test_helpers name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  morlix_test_support_library()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} gtest Threads::Threads)
endfunction()

# morlix_tests(LIBS ... [HELPERS <extra helper sources...>])
# Every file <Name>Test.cpp in the current tests folder becomes one test
# program.  The label follows the name: ...GuiTest (Xvfb), ...JackTest
# (private JACK server), ...AlsaTest, ...IpcTest (shared memory and a
# spawned server); anything else is "unit".
function(morlix_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;HELPERS" ${ARGN})
  morlix_test_support_library()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Support.cpp)
  morlix_test_helpers(morlix_test_${folder} SOURCES ${helpers} ${ARG_HELPERS} LIBS ${ARG_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(label unit)
    if(base MATCHES "GuiTest$")
      set(label gui)
    elseif(base MATCHES "JackTest$")
      set(label jack)
    elseif(base MATCHES "AlsaTest$")
      set(label alsa)
    elseif(base MATCHES "IpcTest$")
      set(label ipc)
    endif()
    add_executable(${base} ${src})
    target_include_directories(${base} PRIVATE ${CMAKE_SOURCE_DIR})
    if(TARGET morlix_test_${folder})
      target_link_libraries(${base} PRIVATE morlix_test_${folder})
    endif()
    target_link_libraries(${base} PRIVATE morlix_test_support ${ARG_LIBS} gtest_main gtest Threads::Threads)
    add_test(NAME ${base} COMMAND ${base})
    set_tests_properties(${base} PROPERTIES LABELS ${label} TIMEOUT 300
      ENVIRONMENT "MORLIX_OUT_DIR=${MORLIX_OUT_DIR};MORLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};MORLIX_BINARY_DIR=${CMAKE_BINARY_DIR}")
    # Private JACK servers started side by side disturb each other (they
    # share JACK's registry in /dev/shm), and a dummy server starved of CPU
    # by the other tests drops periods: tests that start one run alone.
    if(base MATCHES "Jack")
      set_tests_properties(${base} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()

# morlix_deliverable(TARGET) puts an executable or module into out/<arch>/.
function(morlix_deliverable target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${MORLIX_OUT_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${MORLIX_OUT_DIR})
endfunction()

# morlix_sanitized_test(NAME TEST_SOURCE SANITIZE <flag> [OPTIONS <flags...>]
#                       ENV <VAR=value...> UNITS <sources...> LIBS <libs...>)
# A test program with the units under test compiled into it with the
# given -fsanitize= flag; the other units come from the normal library.
# x86-64 only (the i386 tree runs the plain test); none in the sanitizer
# build, whose every test is sanitized already.
function(morlix_sanitized_test name test_source)
  cmake_parse_arguments(ARG "" "SANITIZE" "ENV;UNITS;LIBS;OPTIONS" ${ARGN})
  if(NOT MORLIX_ARCH STREQUAL "x86_64" OR MORLIX_SANITIZE)
    return()
  endif()
  list(TRANSFORM ARG_UNITS PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE units)
  add_executable(${name} ${test_source} ${units})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  # -O1: the usual level under a sanitizer, and a third quicker to build
  # than the tree's -O2 (these are the slowest units of the tree).
  target_compile_options(${name} PRIVATE -fsanitize=${ARG_SANITIZE} ${ARG_OPTIONS} -O1 -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=${ARG_SANITIZE})
  # The test helpers are the plain ones of the folder (as gtest is): the
  # sanitizer watches the units under test and the test itself.
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(TARGET morlix_test_${folder})
    target_link_libraries(${name} PRIVATE morlix_test_${folder})
  endif()
  target_link_libraries(${name} PRIVATE morlix_test_support ${ARG_LIBS} gtest_main gtest Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300
    ENVIRONMENT "${ARG_ENV};MORLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};MORLIX_OUT_DIR=${MORLIX_OUT_DIR}")
endfunction()

# morlix_asan_test(NAME TEST_SOURCE UNITS <sources...> LIBS <libs...>)
# AddressSanitizer and UBSan: an over-read on hostile input fails the run.
function(morlix_asan_test name test_source)
  morlix_sanitized_test(${name} ${test_source} SANITIZE address,undefined
    OPTIONS -fno-sanitize-recover=all
    ENV ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 ${ARGN})
endfunction()

# morlix_tsan_test(NAME TEST_SOURCE UNITS <sources...> LIBS <libs...>)
# ThreadSanitizer: a data race between the threads the test starts fails
# the run.
function(morlix_tsan_test name test_source)
  morlix_sanitized_test(${name} ${test_source} SANITIZE thread
    ENV TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ${ARGN})
endfunction()
