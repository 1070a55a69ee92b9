# The main window's route model and the closures its pages reach the
# application through.
kelbo_app_library(kelbo_main_window_routes DIR main-window LABEL main-window
  ONLY app_route shell_state shell_actions
  DEPS kelbo_analytics_events kelbo_design kelbo_account_credentials kelbo_app_base kelbo_platform_resources kelbo_platform_async Qt6::Core)
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
target_link_libraries(main_window_routes_tests PRIVATE Qt6::Test)
