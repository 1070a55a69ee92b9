# One running pet's controller (window, runtime generations, renderers,
# playback, pauses, size and dock) and the instance that joins it to the
# pet's preparation session. Their tests run the real engine on the
# offline seed in real windows on a private Xvfb display, inside a D-Bus
# session with mock logind and screen-saver services.
include(${CMAKE_CURRENT_LIST_DIR}/../testing/xvfb_test.cmake)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_CONTROLLER_XCB REQUIRED IMPORTED_TARGET xcb)
kelbo_app_library(kelbo_companions_controller DIR companions LABEL controller
  ONLY companion_controller companion_controller_lifecycle window_occlusion
  DEPS kelbo_companions_preferences kelbo_pet_settings kelbo_presentation_window
       kelbo_presentation_render kelbo_presentation_playback kelbo_platform_system_events
       kelbo_engine_bridge Qt6::Widgets
       PkgConfig::KELBO_CONTROLLER_XCB)

include(${CMAKE_CURRENT_LIST_DIR}/../testing/session_bus.cmake)
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
# kelbo_controller_test(<name> <test target> SOURCES <source>... LINKS <target>...):
# a test program run under Xvfb on a session bus with mock logind and
# screen saver, without the leak check at exit, as for the other tests of
# real windows (LeakSanitizer's own tracer crashed once at the exit of one).
function(kelbo_controller_test name target)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LINKS} kelbo_desktop_testing
    GTest::gtest Threads::Threads Qt6::DBus ${CMAKE_DL_LIBS})
  target_compile_definitions(${target} PRIVATE
    KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
    KELBO_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(${target} offline_seed kelbo_render_resources)
  kelbo_session_bus_test(${name} NO_SECRET_SERVICE LABELS controller companions
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
            sh ${KELBO_XVFB_SCRIPT} $<TARGET_FILE:${target}>
    ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

if(TARGET offline_seed)
  kelbo_controller_test(companions.controller_under_xvfb companions_controller_xvfb_tests
    SOURCES companions/companion_controller_xvfb_test.cpp
    LINKS kelbo_companions_controller)
endif()

# The instance: one running pet over its preparation session.
kelbo_app_library(kelbo_companions_instance DIR companions LABEL controller
  ONLY companion_instance
  DEPS kelbo_companions_controller kelbo_companions_recovery kelbo_companions_size_editing
       kelbo_companions_size_panel kelbo_preparation_session kelbo_analytics)
if(TARGET offline_seed)
  kelbo_controller_test(companions.instance_under_xvfb companions_instance_xvfb_tests
    SOURCES companions/companion_instance_xvfb_test.cpp
    LINKS kelbo_companions_instance)
endif()
# The instance over the factory's preparation session against the local
# HTTPS service's world.
if(TARGET offline_seed AND TARGET kelbo_local_service)
  kelbo_controller_test(companions.instance_on_local_service_under_xvfb
    companions_instance_service_xvfb_tests
    SOURCES companions/companion_instance_service_xvfb_test.cpp
    LINKS kelbo_companions_instance kelbo_preparation kelbo_account kelbo_local_service)
  target_compile_definitions(companions_instance_service_xvfb_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(companions_instance_service_xvfb_tests local_service_world)
endif()
