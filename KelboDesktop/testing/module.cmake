# A real window manager and panel on a test's X display, and readers of
# what they keep (testing/window_manager.h), for the tests of what a
# desktop does to the program's windows. Their programs run on the private
# Xvfb display of testing/with-xvfb.sh as the other display tests do.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_TESTING_XCB REQUIRED IMPORTED_TARGET xcb xcb-shape)
add_library(kelbo_window_manager_testing STATIC testing/window_manager.cpp
  testing/black_box_grabs.cpp)
target_link_libraries(kelbo_window_manager_testing
  PUBLIC kelbo_desktop_testing QCoro6::Core PRIVATE PkgConfig::KELBO_TESTING_XCB)

add_executable(testing_window_manager_xvfb_tests testing/window_manager_xvfb_test.cpp)
target_link_libraries(testing_window_manager_xvfb_tests PRIVATE
  kelbo_window_manager_testing GTest::gtest Threads::Threads)
kelbo_xvfb_test(testing.window_manager_under_xvfb testing_window_manager_xvfb_tests
  LABELS testing TIMEOUT 120)
