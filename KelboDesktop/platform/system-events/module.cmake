# The process's sources of system notifications: sleep, locks and screen
# savers over D-Bus, and the desktop's own for pets (active desktop,
# application activation, screen changes) with the active window's process
# over X11.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus Gui)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_DESKTOP_EVENTS_XCB REQUIRED IMPORTED_TARGET xcb)
kelbo_app_folder(platform/system-events
  DEPS kelbo_platform_x11_input Qt6::Core Qt6::DBus Qt6::Gui PkgConfig::KELBO_DESKTOP_EVENTS_XCB)

# The D-Bus sources run with a session bus and a second private bus as the
# system bus, on which python3-dbusmock stands in for logind and the screen
# savers.
include(${CMAKE_CURRENT_SOURCE_DIR}/testing/session_bus.cmake)
add_executable(system_events_bus_tests platform/system-events/system_events_bus_test.cpp)
target_link_libraries(system_events_bus_tests PRIVATE
  kelbo_platform_system_events kelbo_companions kelbo_desktop_testing
  GTest::gtest Threads::Threads QCoro6::Core)
kelbo_session_bus_test(platform.system_events_on_mock_buses NO_SECRET_SERVICE
  LABELS platform companions
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
          $<TARGET_FILE:system_events_bus_tests>)

# The desktop's notifications: the test changes the root window's
# properties on a private Xvfb display.
add_executable(desktop_events_xvfb_tests platform/system-events/desktop_events_xvfb_test.cpp)
target_link_libraries(desktop_events_xvfb_tests PRIVATE
  kelbo_platform_system_events kelbo_desktop_testing GTest::gtest Threads::Threads QCoro6::Core)
kelbo_xvfb_test(platform.desktop_events_under_xvfb desktop_events_xvfb_tests
  LABELS platform controller TIMEOUT 60)
