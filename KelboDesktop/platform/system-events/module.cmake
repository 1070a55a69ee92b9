# The process's source of system notifications over D-Bus. Its tests run
# with a session bus and a second private bus as the system bus, on which
# python3-dbusmock stands in for logind and the screen savers.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
kelbo_app_library(kelbo_platform_system_events DIR platform/system-events LABEL platform
  ONLY system_events
  DEPS Qt6::Core Qt6::DBus)
include(${CMAKE_CURRENT_SOURCE_DIR}/testing/session_bus.cmake)
add_executable(system_events_bus_tests platform/system-events/system_events_bus_test.cpp)
target_link_libraries(system_events_bus_tests PRIVATE
  kelbo_platform_system_events kelbo_companions_system_activity kelbo_desktop_testing
  GTest::gtest Threads::Threads QCoro6::Core)
kelbo_session_bus_test(platform.system_events_on_mock_buses NO_SECRET_SERVICE
  LABELS platform companions
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
          $<TARGET_FILE:system_events_bus_tests>)
