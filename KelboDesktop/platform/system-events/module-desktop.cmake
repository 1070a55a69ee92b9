# The desktop's own notifications for pets (active desktop, application
# activation, screen changes) and the active window's process. Its test
# changes the root window's properties on a private Xvfb display.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_DESKTOP_EVENTS_XCB REQUIRED IMPORTED_TARGET xcb)
include(${CMAKE_CURRENT_LIST_DIR}/../../testing/xvfb_test.cmake)
kelbo_app_library(kelbo_platform_desktop_events DIR platform/system-events LABEL platform
  ONLY desktop_events
  DEPS kelbo_platform_x11_input Qt6::Gui PkgConfig::KELBO_DESKTOP_EVENTS_XCB)
add_executable(desktop_events_xvfb_tests platform/system-events/desktop_events_xvfb_test.cpp)
target_link_libraries(desktop_events_xvfb_tests PRIVATE
  kelbo_platform_desktop_events kelbo_desktop_testing GTest::gtest Threads::Threads QCoro6::Core)
kelbo_xvfb_test(platform.desktop_events_under_xvfb desktop_events_xvfb_tests
  LABELS platform controller TIMEOUT 60)
