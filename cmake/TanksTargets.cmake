# Helpers shared by every folder's CMakeLists.

# Our own code builds with warnings as errors; library headers are included as system headers.
function(tanks_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
                         -Wno-unused-parameter -Werror)
endfunction()

# tanks_library(name SOURCES ... DEPS ...): a static library of our own, rooted at the repo.
function(tanks_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tanks_warnings(${name})
endfunction()

# A test program's own code is compiled lightly optimised: its bodies of assertions cost the
# compiler far more at -O2 than they win at run time. The code under test keeps its own flags.
function(tanks_test_code target)
  target_compile_options(${target} PRIVATE -Og)
endfunction()

# Where the game's world clock looks during tests: a loopback port nothing listens on.
set(TANKS_TEST_TIME_SOURCES "http://127.0.0.1:9/api/timezone/EST")

# tanks_test(name LABEL area SOURCES ... DEPS ...): one GoogleTest executable with a CTest label.
function(tanks_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  tanks_warnings(${name})
  tanks_test_code(${name})
  add_test(NAME ${name} COMMAND ${name})
  # No test may ask the public world-time service: the rewards' clock goes to a closed
  # loopback port unless a test points it at its own server.
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}"
                       ENVIRONMENT "TANKS_CONTENT=${CMAKE_SOURCE_DIR}/content;TANKS_TIME_SOURCES=${TANKS_TEST_TIME_SOURCES}")
endfunction()

# Tests that start the programs are declared with add_test directly; this gives every test of
# the calling folder the loopback world-time source too, once the folder is fully read (so
# tests declared later in the file are covered), whether CTest is run by make or by hand.
function(tanks_keep_tests_local)
  cmake_language(DEFER CALL _tanks_keep_tests_local_now)
endfunction()
function(_tanks_keep_tests_local_now)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} ENVIRONMENT environment)
    if(NOT environment MATCHES "TANKS_TIME_SOURCES=")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TANKS_TIME_SOURCES=${TANKS_TEST_TIME_SOURCES}")
    endif()
  endforeach()
endfunction()
