# The application as one: the composition of every long-lived service, the
# controller that wires them at launch, and the staged termination every quit
# goes through. The program links it; its tests build the services over the
# real engine and the local service, in a private data folder.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
kelbo_app_library(kelbo_startup_composition DIR startup LABEL composition
  ONLY app_services app_controller app_termination
  DEPS kelbo_startup kelbo_startup_infrastructure kelbo_startup_legacy kelbo_account_provider
       kelbo_account_browser kelbo_works_model kelbo_desktop_session kelbo_content_identities
       kelbo_content_download kelbo_content_api kelbo_content_repository
       kelbo_companions_workspace kelbo_companions_stores kelbo_companions_preferences
       kelbo_companions_connectivity kelbo_presentation_playback kelbo_update_session
       kelbo_update_feed kelbo_platform_update kelbo_platform_browser kelbo_main_window_routes
       kelbo_startup_windowing kelbo_presentation_render kelbo_design kelbo_analytics_values
       Qt6::Widgets)
target_link_libraries(KelboDesktop PRIVATE kelbo_startup_composition)
target_link_libraries(startup_composition_tests PRIVATE kelbo_local_service)
target_compile_definitions(startup_composition_tests PRIVATE
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
  KELBO_APP_PROGRAM="$<TARGET_FILE:KelboDesktop>"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_LEGACY_LIBRARY_HOLDER="$<TARGET_FILE:legacy_library_holder>")
add_dependencies(startup_composition_tests local_service_world legacy_library_holder KelboDesktop)

# As processes on displays of their own: a failed start's line, alert and
# status; a second start handing over and SIGTERM ending the first.
add_test(NAME startup.startup_failure_under_xvfb
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/startup/startup_failure_under_xvfb_test.sh
          $<TARGET_FILE:KelboDesktop> ${KELBO_RESOURCE_DIR} $<TARGET_FILE:legacy_library_holder>
          ${CMAKE_CURRENT_BINARY_DIR}/composition-screenshots)
add_test(NAME startup.reopen_and_quit_under_xvfb
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/startup/reopen_and_quit_under_xvfb_test.sh
          $<TARGET_FILE:KelboDesktop>)
set_tests_properties(startup.startup_failure_under_xvfb startup.reopen_and_quit_under_xvfb
  PROPERTIES LABELS composition SKIP_RETURN_CODE 77 TIMEOUT 120
  ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})

# The whole application under Xvfb, on a session bus with an unlocked
# keyring and mock system services, against the local service's world.
if(TARGET offline_seed)
  include(${CMAKE_CURRENT_SOURCE_DIR}/testing/xvfb_test.cmake)
  include(${CMAKE_CURRENT_SOURCE_DIR}/testing/session_bus.cmake)
  add_executable(startup_app_launch_xvfb_tests startup/app_launch_xvfb_test.cpp)
  target_link_libraries(startup_app_launch_xvfb_tests PRIVATE kelbo_startup_composition
    kelbo_account_secret_service kelbo_local_service kelbo_desktop_testing GTest::gtest
    Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(startup_app_launch_xvfb_tests PRIVATE
    KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(startup_app_launch_xvfb_tests local_service_world offline_seed
    kelbo_render_resources)
  kelbo_session_bus_test(startup.app_launch_under_xvfb LABELS composition
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
            sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-pulseaudio.sh
            sh ${KELBO_XVFB_SCRIPT} $<TARGET_FILE:startup_app_launch_xvfb_tests>
    ENVIRONMENT LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/companions/controller_lsan.supp)
  set_tests_properties(startup.app_launch_under_xvfb PROPERTIES TIMEOUT 300)
endif()
