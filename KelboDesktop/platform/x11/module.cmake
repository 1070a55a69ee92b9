# What Qt has no interface for on X11: whether a window is covered by
# others, the colour a system tray asks its icons in, whether a compositing
# manager runs, a window's bounding shape, and the work area where the
# window manager publishes none.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_XCB REQUIRED IMPORTED_TARGET xcb xcb-composite xcb-shape xcb-xfixes)
kelbo_app_folder(platform/x11 DEPS Qt6::Gui PkgConfig::KELBO_XCB kelbo_platform_x11_input)

include(${CMAKE_CURRENT_LIST_DIR}/../../testing/xvfb_test.cmake)
add_executable(platform_x11_work_area_xvfb_tests platform/x11/work_area_xvfb_test.cpp)
target_link_libraries(platform_x11_work_area_xvfb_tests PRIVATE
  kelbo_platform_x11 kelbo_window_manager_testing GTest::gtest Threads::Threads)
kelbo_xvfb_test(platform.x11_work_area_under_xvfb platform_x11_work_area_xvfb_tests
  LABELS platform TIMEOUT 180)
