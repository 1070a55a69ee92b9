# Tests that need a D-Bus session bus of their own, run through
# testing/with-session-bus.sh: HOME and the XDG folders in a temporary
# folder, everything the script started stopped when the test ends.
#
# kelbo_session_bus_test(<name> [NO_SECRET_SERVICE] LABELS <label>...
#                        COMMAND <command> <argument>... [ENVIRONMENT <VAR=value>...])
#
# By default gnome-keyring's secret service runs on the bus, unlocked;
# NO_SECRET_SERVICE gives a bus without it. A machine without the tools
# skips the test (exit code 77).
include_guard(GLOBAL)

set(KELBO_SESSION_BUS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/with-session-bus.sh)

function(kelbo_session_bus_test name)
  cmake_parse_arguments(A "NO_SECRET_SERVICE" "" "LABELS;COMMAND;ENVIRONMENT" ${ARGN})
  if(A_NO_SECRET_SERVICE)
    set(mode --no-secret-service)
  else()
    set(mode --secret-service)
  endif()
  add_test(NAME ${name} COMMAND sh ${KELBO_SESSION_BUS_SCRIPT} ${mode} ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES
    LABELS "${A_LABELS}"
    SKIP_RETURN_CODE 77
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${A_ENVIRONMENT}")
endfunction()
