# The software update: its values and the provider interface; the feed
# provider over the update framework; the model on the GUI thread (the
# session the views read and the restart intent that carries the user's
# place across an update's relaunch); and the views (the details card, the
# sidebar entry, the settings button and the sheet's host), whose tests
# read the shipped English texts.
kelbo_app_folder(update
  DEPS kelbo_platform_update kelbo_app_base kelbo_platform_resources kelbo_platform_async
       kelbo_platform_json kelbo_platform_files kelbo_design kelbo_design_controls Qt6::Widgets)
target_compile_definitions(update_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/update-screenshots")
add_dependencies(update_tests kelbo_design_resources)

# The host program that stands in for the application in an install, and
# the end-to-end test that installs the real program into a temporary
# prefix, serves its next build from the local service and lets the
# installer swap it in.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
add_executable(kelbo-update-host update/feed_update_provider_host_main.cpp)
target_link_libraries(kelbo-update-host PRIVATE kelbo_update kelbo_platform_update kelbo_platform_network)

add_executable(update_feed_install_tests update/feed_update_install_flow_test.cpp)
target_link_libraries(update_feed_install_tests PRIVATE
  kelbo_update kelbo_platform_update kelbo_local_service kelbo_desktop_testing
  GTest::gtest Threads::Threads)
target_compile_definitions(update_feed_install_tests PRIVATE
  KELBO_CMAKE="${CMAKE_COMMAND}"
  KELBO_UPDATE_HOST="$<TARGET_FILE:kelbo-update-host>"
  KELBO_UPDATE_PUBLISH="$<TARGET_FILE:kelbo-update-publish>"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(update_feed_install_tests kelbo-update-host kelbo-update-publish KelboDesktop
  kelbo-desktop-callback kelbo-update-installer local_service_world)
# It runs the whole program (the update's host), which ends with its network
# work in place: no leak check at exit, as for the other whole programs.
kelbo_add_gtest(update_feed_install_tests PROPERTIES LABELS update)
set_tests_properties(update_feed_install_tests PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${KELBO_NO_LEAK_CHECK_AT_EXIT}")

# The popover on a real desktop: openbox and tint2 on a private Xvfb display.
add_executable(update_popover_xvfb_tests update/update_popover_xvfb_test.cpp)
target_link_libraries(update_popover_xvfb_tests PRIVATE
  kelbo_update kelbo_window_manager_testing GTest::gtest Threads::Threads)
target_compile_definitions(update_popover_xvfb_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/update-screenshots")
add_dependencies(update_popover_xvfb_tests kelbo_design_resources)
kelbo_xvfb_test(update.popover_under_xvfb update_popover_xvfb_tests LABELS update TIMEOUT 120)
