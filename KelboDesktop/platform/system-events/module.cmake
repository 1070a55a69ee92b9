# The process's sources of system notifications: sleep, locks and screen
# savers over D-Bus, and the desktop's own for pets (active desktop,
# application activation, screen changes) with the active window's process
# over X11.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus Gui)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_DESKTOP_EVENTS_XCB REQUIRED IMPORTED_TARGET xcb)
kelbo_app_folder(platform/system-events
  DEPS kelbo_platform_x11_input kelbo_platform_x11 Qt6::Core Qt6::DBus Qt6::Gui PkgConfig::KELBO_DESKTOP_EVENTS_XCB)

# The desktop's notifications: the test changes the root window's
# properties on a private Xvfb display.
add_executable(desktop_events_xvfb_tests platform/system-events/desktop_events_xvfb_test.cpp)
target_link_libraries(desktop_events_xvfb_tests PRIVATE
  kelbo_platform_system_events kelbo_desktop_testing kelbo_window_manager_testing GTest::gtest Threads::Threads QCoro6::Core)
kelbo_xvfb_test(platform.desktop_events_under_xvfb desktop_events_xvfb_tests
  LABELS platform controller TIMEOUT 60)
