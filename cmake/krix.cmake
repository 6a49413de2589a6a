# krix_test_pch(TARGET): test code is most of the build; every test target
# shares one precompiled GoogleTest header instead of parsing it per file.
function(krix_test_pch target)
  if(KRIX_TEST_PCH)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
endfunction()

# krix_library(NAME DIR [DEPS ...]): one static library per subsystem directory,
# built from every .cpp in it; its tests are every .cpp in DIR/tests.
function(krix_library name)
  cmake_parse_arguments(K "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${K_TEST_DEPS} testutil GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE KRIX_TEST_SRCDIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
    krix_test_pch(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KRIX_TEST_BINDIR=${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endfunction()
