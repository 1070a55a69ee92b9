# Test programs that need a real X display, run through testing/with-xvfb.sh
# on a virtual server of their own. A machine without Xvfb skips the test
# (exit code 77).
#
# kelbo_xvfb_test(<name> <test target> LABELS <label>... TIMEOUT <seconds>)
include_guard(GLOBAL)

set(KELBO_XVFB_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/with-xvfb.sh)

# Under the sanitizers, tests of real windows and of the whole program keep
# AddressSanitizer's checks but not the leak check at exit: they end with
# windows, sockets, D-Bus calls and the work suspended on them still in
# place, which LeakSanitizer reports at random. The unit tests check for
# leaks.
set(KELBO_NO_LEAK_CHECK_AT_EXIT ASAN_OPTIONS=detect_leaks=0)

function(kelbo_xvfb_test name target)
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND sh ${KELBO_XVFB_SCRIPT} $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES
    LABELS "${A_LABELS}" SKIP_RETURN_CODE 77 TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})
endfunction()
