# The sidebar of the signed-in main window. Its tests read the shipped texts.
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
kelbo_app_library(kelbo_main_window_sidebar DIR main-window LABEL main-window
  ONLY app_sidebar
  DEPS kelbo_main_window_routes kelbo_design_controls kelbo_design Qt6::Widgets)
target_link_libraries(main_window_sidebar_tests PRIVATE Qt6::Test)
target_compile_definitions(main_window_sidebar_tests PRIVATE KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
add_dependencies(main_window_sidebar_tests kelbo_design_resources)
