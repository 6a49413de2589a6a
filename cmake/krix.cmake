# Test code is most of the build. Its files compile in batches of
# KRIX_TEST_UNITY_BATCH (one unity source each), so that GoogleTest and our
# headers are parsed once a batch. A file whose file-local names meet a
# neighbour's (a redefinition, or an overload that could take the other's
# calls) sets SKIP_UNITY_BUILD_INCLUSION in its directory and compiles alone.
set(KRIX_TEST_UNITY_BATCH 8 CACHE STRING "Test files per unity source (0: one object per file)")

# krix_test_build(TARGET): how every test executable is compiled: the batches
# above, the GoogleTest header precompiled where KRIX_TEST_PCH says, and in
# optimised builds line tables only (-g1), enough for a test's backtrace.
function(krix_test_build target)
  if(KRIX_TEST_PCH)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
  if(KRIX_TEST_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KRIX_TEST_UNITY_BATCH})
    # A fixture in an anonymous namespace is right in a test file, but GCC
    # takes an included file for a header and warns on each of its tests.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
endfunction()

# krix_library(NAME [NO_TESTS] [SUBDIRS ...] [DEPS ...]): one static library per subsystem
# directory, built from every .cpp in it and in the listed sub-folders; its
# tests are every .cpp in DIR/tests. NO_TESTS: DIR/tests join the test program
# of the folder above, which adds them.
function(krix_library name)
  cmake_parse_arguments(K "NO_TESTS" "" "SUBDIRS;DEPS;TEST_DEPS" ${ARGN})
  set(src_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${K_SUBDIRS})
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
      message(FATAL_ERROR "krix_library(${name}): no sub-folder ${sub}")
    endif()
    list(APPEND src_globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${src_globs})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC Threads::Threads ${K_DEPS})
  else()
    # A subsystem whose first sources are still to come.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE Threads::Threads ${K_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests AND NOT K_NO_TESTS)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${K_TEST_DEPS} testutil GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE KRIX_TEST_SRCDIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
    krix_test_build(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KRIX_TEST_BINDIR=${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()

# krix_compile_fail_test(NAME SOURCE ROWS): checks that must stop the build.
# SOURCE is compiled alone with -DROW=0 (which must compile) and with each
# -DROW=1..ROWS (each of which must fail on the message-count check).
function(krix_compile_fail_test name source rows)
  get_filename_component(src ${source} ABSOLUTE)
  foreach(row RANGE 0 ${rows})
    add_test(NAME ${name}.row${row}
             COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -Wall -Wextra -Werror
                     -I${PROJECT_SOURCE_DIR} -DROW=${row} ${src})
    if(row GREATER 0)
      set_tests_properties(${name}.row${row} PROPERTIES
        PASS_REGULAR_EXPRESSION "msg_format_count_differs_from_the_pairs_given")
    endif()
  endforeach()
endfunction()

# What an installation holds. Programs go to sbin (QVR_QXPATH defaults to
# /usr/sbin), the shared libraries the databases load to lib (the module's
# library directory, <root>/lib), manual pages to share/man/man8.
include(GNUInstallDirs)
set(KRIX_INSTALL_LIBDIR lib)

# krix_install_program(TARGET PAGE): a delivered program and its manual page.
function(krix_install_program target page)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endfunction()

# krix_install_library(TARGET): a shared library that a database or its backup
# tool loads.
function(krix_install_library target)
  install(TARGETS ${target} LIBRARY DESTINATION ${KRIX_INSTALL_LIBDIR})
endfunction()
