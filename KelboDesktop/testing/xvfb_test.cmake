# Test programs that need a real X display, run through testing/with-xvfb.sh
# on a virtual server of their own. A machine without Xvfb skips the test
# (exit code 77); under LeakSanitizer the system libraries' leaks are
# suppressed.
#
# kelbo_xvfb_test(<name> <test target> LABELS <label>... TIMEOUT <seconds>)
include_guard(GLOBAL)

set(KELBO_XVFB_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/with-xvfb.sh)
get_filename_component(KELBO_XVFB_LSAN_SUPPRESSIONS
  ${CMAKE_CURRENT_LIST_DIR}/../startup/lsan_system_libraries.supp ABSOLUTE)

function(kelbo_xvfb_test name target)
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND sh ${KELBO_XVFB_SCRIPT} $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES
    LABELS "${A_LABELS}" SKIP_RETURN_CODE 77 TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT LSAN_OPTIONS=suppressions=${KELBO_XVFB_LSAN_SUPPRESSIONS})
endfunction()
