# A running pet: its preferences and the application-wide defaults with
# their size edits and stores, the floating size panel, the retry back-off,
# the network and system observers, the controller (window, runtime
# generations, renderers, playback, pauses, size and dock), the instance
# that joins it to the pet's preparation session, and the workspace of the
# signed-in account's running pets with the factory of each instance.
# The plain tests read the shipped texts.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_CONTROLLER_XCB REQUIRED IMPORTED_TARGET xcb)
kelbo_app_folder(companions
  DEPS kelbo_pet_settings kelbo_engine_bridge
       kelbo_presentation kelbo_preparation kelbo_session kelbo_content
       kelbo_account kelbo_analytics kelbo_analytics_core kelbo_app_base kelbo_engine_bridge_core
       kelbo_design_controls kelbo_design kelbo_platform_settings
       kelbo_platform_path_monitor kelbo_platform_system_events kelbo_platform_async
       kelbo_platform_json PkgConfig::KELBO_ICU PkgConfig::KELBO_CONTROLLER_XCB
       Qt6::Widgets QCoro6::Core)
target_compile_definitions(companions_tests PRIVATE KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
add_dependencies(companions_tests kelbo_design_resources)

# Network reachability: the test changes links and routes in a network
# namespace of its own.
add_executable(companions_connectivity_namespace_tests
  companions/network_connectivity_namespace_test.cpp)
target_link_libraries(companions_connectivity_namespace_tests PRIVATE
  kelbo_companions GTest::gtest GTest::gtest_main Threads::Threads)
add_test(NAME companions.connectivity_in_network_namespace
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/network/run-in-network-namespace.sh
          $<TARGET_FILE:companions_connectivity_namespace_tests>)
set_tests_properties(companions.connectivity_in_network_namespace PROPERTIES
  LABELS companions SKIP_RETURN_CODE 77)

# The crash test of the layout store: a saver process killed mid-write.
add_executable(companion_layout_saver companions/companion_layout_saver_main.cpp)
target_link_libraries(companion_layout_saver PRIVATE kelbo_companions)
add_executable(companions_layout_crash_tests companions/companion_layout_crash_test.cpp)
target_link_libraries(companions_layout_crash_tests PRIVATE
  kelbo_companions kelbo_desktop_testing GTest::gtest Threads::Threads QCoro6::Core)
target_compile_definitions(companions_layout_crash_tests PRIVATE
  KELBO_LAYOUT_SAVER="$<TARGET_FILE:companion_layout_saver>")
add_dependencies(companions_layout_crash_tests companion_layout_saver)
kelbo_add_gtest(companions_layout_crash_tests
  PROPERTIES LABELS companions ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The size panel driven with xdotool on a private display, and under
# openbox with and without a compositing manager; the user's window keeps
# the focus while pets, the dock tile and the size panel come and go under
# openbox and i3.
include(${CMAKE_CURRENT_LIST_DIR}/../testing/xvfb_test.cmake)
add_executable(companions_size_panel_xvfb_tests companions/companion_size_panel_xvfb_test.cpp
  companions/floating_windows_focus_xvfb_test.cpp)
target_link_libraries(companions_size_panel_xvfb_tests PRIVATE
  kelbo_companions kelbo_desktop_testing kelbo_window_manager_testing GTest::gtest Threads::Threads)
target_compile_definitions(companions_size_panel_xvfb_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(companions_size_panel_xvfb_tests kelbo_design_resources)
kelbo_xvfb_test(companions.size_panel_under_xvfb companions_size_panel_xvfb_tests
  LABELS companions TIMEOUT 120)

# The controller's, the instance's and the workspace's tests run the real
# engine on the offline seed in real windows on a private Xvfb display,
# inside a D-Bus session with mock logind and screen-saver services.
include(${CMAKE_CURRENT_LIST_DIR}/../testing/session_bus.cmake)
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
# kelbo_controller_test(<name> <test target> SOURCES <source>... LINKS <target>...
#                       [IN_NETWORK_NAMESPACE]):
# a test program run under Xvfb on a session bus with mock logind and
# screen saver, without the leak check at exit, as for the other tests of
# real windows (LeakSanitizer's own tracer crashed once at the exit of one);
# with IN_NETWORK_NAMESPACE all of it in a network namespace of its own,
# skipped where none can be made.
function(kelbo_controller_test name target)
  cmake_parse_arguments(A "IN_NETWORK_NAMESPACE" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LINKS} kelbo_desktop_testing
    GTest::gtest Threads::Threads Qt6::DBus ${CMAKE_DL_LIBS})
  target_compile_definitions(${target} PRIVATE
    KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
    KELBO_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(${target} offline_seed kelbo_render_resources)
  set(command sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
              sh ${KELBO_XVFB_SCRIPT} $<TARGET_FILE:${target}>)
  if(A_IN_NETWORK_NAMESPACE)
    add_test(NAME ${name}
      COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/network/run-in-network-namespace.sh
              sh ${KELBO_SESSION_BUS_SCRIPT} --no-secret-service ${command})
    set_tests_properties(${name} PROPERTIES LABELS "controller;companions" SKIP_RETURN_CODE 77
      ENVIRONMENT "KELBO_NETWORK_NAMESPACE=1;${KELBO_NO_LEAK_CHECK_AT_EXIT}")
  else()
    kelbo_session_bus_test(${name} NO_SECRET_SERVICE LABELS controller companions
      COMMAND ${command} ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

if(TARGET offline_seed)
  kelbo_controller_test(companions.controller_under_xvfb companions_controller_xvfb_tests
    SOURCES companions/companion_controller_xvfb_test.cpp
    LINKS kelbo_companions kelbo_window_manager_testing)
  kelbo_controller_test(companions.instance_under_xvfb companions_instance_xvfb_tests
    SOURCES companions/companion_instance_xvfb_test.cpp
    LINKS kelbo_companions kelbo_window_manager_testing)
  # Pets coming on screen and going under real window managers and
  # compositing managers, grabbed as they come and go.
  kelbo_controller_test(companions.pet_appearance_under_xvfb companions_pet_appearance_xvfb_tests
    SOURCES companions/pet_appearance_xvfb_test.cpp
    LINKS kelbo_companions kelbo_window_manager_testing)
endif()
# The instance over the factory's preparation session against the local
# HTTPS service's world.
if(TARGET offline_seed AND TARGET kelbo_local_service)
  kelbo_controller_test(companions.instance_on_local_service_under_xvfb
    companions_instance_service_xvfb_tests
    SOURCES companions/companion_instance_service_xvfb_test.cpp
    LINKS kelbo_companions kelbo_account kelbo_local_service)
  target_compile_definitions(companions_instance_service_xvfb_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(companions_instance_service_xvfb_tests local_service_world)
endif()

# The workspace against the local service's default world, with the real
# desktop session and real instances.
if(TARGET offline_seed)
  kelbo_controller_test(companions.workspace_under_xvfb companions_workspace_xvfb_tests
    SOURCES companions/companion_workspace_xvfb_test.cpp
    LINKS kelbo_companions kelbo_account kelbo_local_service)
  target_compile_definitions(companions_workspace_xvfb_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
    KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
  add_dependencies(companions_workspace_xvfb_tests local_service_world kelbo_design_resources)
  set_tests_properties(companions.workspace_under_xvfb PROPERTIES LABELS "workspace;companions")
endif()

# Pets started without network: the workspace over the real network
# observers in a network namespace of its own, whose link the test takes
# down and brings up, with the buses, the mock system services and Xvfb
# started inside it. Skipped where no namespace can be made.
if(TARGET offline_seed)
  kelbo_controller_test(companions.offline_start_in_network_namespace_under_xvfb
    companions_offline_start_tests
    SOURCES companions/companion_workspace_offline_xvfb_test.cpp
    LINKS kelbo_companions kelbo_account kelbo_local_service
    IN_NETWORK_NAMESPACE)
  target_compile_definitions(companions_offline_start_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
    KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
  add_dependencies(companions_offline_start_tests local_service_world kelbo_design_resources)
  # It times how soon each pet asks after the link returns, which is the
  # program's own pace only with no other test program beside it.
  set_tests_properties(companions.offline_start_in_network_namespace_under_xvfb PROPERTIES
    RUN_SERIAL TRUE)
endif()

# The seeded random walk over the workspace, bounded; label stress. Its
# world has more pets than may run at once, so the walk meets refusals.
if(TARGET offline_seed)
  kelbo_controller_test(companions.workspace_stress_under_xvfb companions_workspace_stress_tests
    SOURCES companions/companion_workspace_stress_xvfb_test.cpp
    LINKS kelbo_companions kelbo_account kelbo_local_service)
  target_compile_definitions(companions_workspace_stress_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/five-pet-world"
    KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
  add_dependencies(companions_workspace_stress_tests local_service_world
                   local_service_five_pet_world kelbo_design_resources)
  set_tests_properties(companions.workspace_stress_under_xvfb PROPERTIES LABELS stress)
  # The same walk over the real network observers, flapping a veth link in a
  # network namespace of its own, with the buses, the mock system services
  # and Xvfb started inside it. Skipped where no namespace can be made.
  add_test(NAME companions.workspace_stress_in_network_namespace_under_xvfb
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/network/run-in-network-namespace.sh
            sh ${KELBO_SESSION_BUS_SCRIPT} --no-secret-service
            sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
            sh ${KELBO_XVFB_SCRIPT} $<TARGET_FILE:companions_workspace_stress_tests>
            --gtest_filter=WorkspaceNetworkNamespaceStressTest.*)
  set_tests_properties(companions.workspace_stress_in_network_namespace_under_xvfb PROPERTIES
    LABELS stress SKIP_RETURN_CODE 77 TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KELBO_NETWORK_NAMESPACE=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/companions/controller_lsan.supp")
endif()

# The system's notifications over D-Bus, and the pets' activity observer
# over them, with a session bus and a second private bus as the system bus,
# on which python3-dbusmock stands in for logind and the screen savers.
include(${CMAKE_CURRENT_SOURCE_DIR}/testing/session_bus.cmake)
add_executable(companions_system_events_bus_tests companions/system_events_bus_test.cpp)
target_link_libraries(companions_system_events_bus_tests PRIVATE
  kelbo_companions kelbo_platform_system_events kelbo_desktop_testing
  GTest::gtest Threads::Threads QCoro6::Core)
kelbo_session_bus_test(companions.system_events_on_mock_buses NO_SECRET_SERVICE
  LABELS companions platform
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
          $<TARGET_FILE:companions_system_events_bus_tests>)
