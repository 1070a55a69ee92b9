# kelbo_module(<label> DIR <folder> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# One engine module: a static library `kelbo_<label>` from every .cpp below
# <folder> that is not a test, and a test program `<label>_tests` from every
# *_test.cpp, registered with CTest under the label <label>. Globbing keeps
# modules independent: adding a file needs no edit here.
function(kelbo_module label)
  cmake_parse_arguments(M "" "DIR" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  set(lib_sources ${sources})
  list(FILTER lib_sources EXCLUDE REGEX "_test\\.cpp$|/testdata/")
  set(test_sources ${sources})
  list(FILTER test_sources INCLUDE REGEX "_test\\.cpp$")

  if(lib_sources)
    add_library(kelbo_${label} STATIC ${lib_sources})
    target_include_directories(kelbo_${label} PUBLIC ${PROJECT_SOURCE_DIR}/engine)
    target_link_libraries(kelbo_${label} PUBLIC ${M_DEPS})
    target_compile_options(kelbo_${label} PRIVATE -fvisibility=hidden)
  else()
    # A module still being written: headers only.
    add_library(kelbo_${label} INTERFACE)
    target_include_directories(kelbo_${label} INTERFACE ${PROJECT_SOURCE_DIR}/engine)
    target_link_libraries(kelbo_${label} INTERFACE ${M_DEPS})
  endif()

  if(test_sources)
    add_executable(${label}_tests ${test_sources})
    target_link_libraries(${label}_tests PRIVATE kelbo_${label} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${label}_tests PRIVATE KELBO_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/${M_DIR}")
    kelbo_add_gtest(${label}_tests
      PROPERTIES LABELS ${label})
  endif()
endfunction()
