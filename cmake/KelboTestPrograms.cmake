# kelbo_apply_test_flags()
#
# Test programs (executables named *_test or *_tests, anywhere in the tree)
# are never fuzzed, and their own code is seldom what a test spends its time
# in: they compile without libFuzzer's coverage, and with the options of
# KELBO_TEST_FLAGS after the build's own (the checked build gives -O0, which
# halves their compile time under the sanitizers). Benchmark programs take
# the same options: the builds that set them only compile benchmarks, and
# `make bench` measures in a build without them. In a build of units, a test
# program's sources are compiled together too, in a quarter of the time file
# by file takes. A test file's helpers then meet the other files' in one
# unit, where an unqualified call can reach another file's helper of the
# same name without a word: name a file's helpers for what they do. Called
# once, at the end of the top-level list file, when every target exists.
set(KELBO_TEST_FLAGS "" CACHE STRING
  "Extra compile options of the test programs, after the build's own (a list)")
# The Qt test programs (those linking kelbo_desktop_testing) spend half their
# compile time parsing GoogleTest, Qt and the standard library: with
# KELBO_TEST_PCH they share one precompiled header of them, which
# kelbo_test_headers builds with their flags.
option(KELBO_TEST_PCH "Share one precompiled header among the Qt test programs" OFF)
# Its users take it with -include-pch alone: the `-Xclang -include <header>`
# CMake adds after it includes nothing more (the precompiled header holds
# it) but names the header by its absolute path, which the compiler cache
# would key every user by, the same sources in another clone compiled again.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
endif()

function(kelbo_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kelbo_collect_targets(${subdir} nested)
    list(APPEND targets ${nested})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(kelbo_apply_test_flags)
  set(options ${KELBO_TEST_FLAGS})
  if(KELBO_FUZZ)
    list(PREPEND options -fno-sanitize=fuzzer-no-link)
  endif()
  kelbo_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} SOURCE_DIR)
    if(type STREQUAL "EXECUTABLE"
       AND (target MATCHES "_tests?$|_bench$" OR folder STREQUAL "${PROJECT_SOURCE_DIR}/bench"))
      target_compile_options(${target} PRIVATE ${options})
      kelbo_share_test_headers(${target})
    endif()
  endforeach()
  if(TARGET kelbo_test_headers)
    target_compile_options(kelbo_test_headers PRIVATE ${options} -pthread)
  endif()
endfunction()

function(kelbo_share_test_headers target)
  if(NOT TARGET kelbo_test_headers)
    return()
  endif()
  get_target_property(libraries ${target} LINK_LIBRARIES)
  if("kelbo_desktop_testing" IN_LIST libraries)
    target_precompile_headers(${target} REUSE_FROM kelbo_test_headers)
    # Its libraries' include folders too: on a miss the compiler cache
    # preprocesses the header as text, without the precompiled form.
    target_link_libraries(${target} PRIVATE kelbo_test_headers)
    # The header and its users must agree on every language option: some
    # programs get -pthread from a library they link, so all take it.
    target_compile_options(${target} PRIVATE -pthread)
  endif()
endfunction()

# kelbo_add_gtest(<program> [PROPERTIES <test properties>...])
#
# Registers a GoogleTest program with CTest as one test, all its cases in one
# process: most cases take less time than starting a sanitized program, and
# one process per case made starting programs a third of a whole run on two
# cores. `ctest -L <label>` still runs a folder; one case runs with the
# program's --gtest_filter, or GTEST_FILTER=<pattern> before ctest.
function(kelbo_add_gtest program)
  cmake_parse_arguments(G "" "" "PROPERTIES" ${ARGN})
  add_test(NAME ${program} COMMAND ${program})
  if(G_PROPERTIES)
    set_tests_properties(${program} PROPERTIES ${G_PROPERTIES})
  endif()
endfunction()
