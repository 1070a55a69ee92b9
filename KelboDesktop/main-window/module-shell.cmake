# The root of the main window: the sign-in page or the sidebar with the
# route's page, the screens it reports, and the adapters that let the pages
# read the program's workspace. Its tests run offscreen on plain state.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
kelbo_app_library(kelbo_main_window_shell DIR main-window LABEL main-window
  ONLY app_shell workspace_pages
  DEPS kelbo_main_window_sidebar kelbo_main_window_routes kelbo_main_window_login
       kelbo_main_window_home kelbo_main_window_settings kelbo_companions_workspace
       kelbo_account_provider kelbo_design_controls kelbo_design Qt6::Widgets)
target_link_libraries(main_window_shell_tests PRIVATE Qt6::Test)
target_compile_definitions(main_window_shell_tests PRIVATE KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
add_dependencies(main_window_shell_tests kelbo_design_resources)

# The signed-in window at its opening size on a private X display, with a
# screenshot left in the build folder.
include(${CMAKE_CURRENT_LIST_DIR}/../testing/xvfb_test.cmake)
add_executable(main_window_shell_xvfb_tests main-window/app_shell_xvfb_test.cpp)
target_link_libraries(main_window_shell_xvfb_tests PRIVATE
  kelbo_main_window_shell kelbo_startup_main_window kelbo_desktop_testing
  GTest::gtest Threads::Threads Qt6::Test)
target_compile_definitions(main_window_shell_xvfb_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
add_dependencies(main_window_shell_xvfb_tests kelbo_design_resources)
kelbo_xvfb_test(main_window.shell_under_xvfb main_window_shell_xvfb_tests
  LABELS main-window TIMEOUT 120)
