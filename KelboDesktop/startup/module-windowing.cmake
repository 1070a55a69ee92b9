# The menus, the main window and the update restart recovery, and the
# windowing object the application controller drives them through.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)

kelbo_app_library(kelbo_startup_menu DIR startup LABEL startup
  ONLY app_menu
  DEPS kelbo_design Qt6::Widgets)
target_link_libraries(startup_menu_tests PRIVATE Qt6::Test)
target_compile_definitions(startup_menu_tests PRIVATE KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
add_dependencies(startup_menu_tests kelbo_design_resources)

kelbo_app_library(kelbo_startup_restart_recovery DIR startup LABEL startup
  ONLY update_restart_recovery
  DEPS kelbo_update_session kelbo_companions_records kelbo_analytics_events
       kelbo_account_credentials Qt6::Core)

kelbo_app_library(kelbo_startup_main_window DIR startup LABEL startup
  ONLY main_window
  DEPS kelbo_platform_settings Qt6::Widgets)

# What the application controller creates: the menus, the tray icon, the dock tile's
# menu, the pets' menus, the main window with its shell and the commands
# the pages reach.
kelbo_app_library(kelbo_startup_windowing DIR startup LABEL startup
  ONLY app_windowing
  DEPS kelbo_startup_menu kelbo_startup_main_window kelbo_startup_restart_recovery
       kelbo_main_window_shell kelbo_startup_infrastructure kelbo_companions_workspace
       kelbo_desktop_session kelbo_update_views kelbo_update_session kelbo_works_page
       kelbo_works_model kelbo_presentation_render kelbo_presentation_window Qt6::Widgets)

# The windowing on a private X display over the program's composed
# services and the local service.
if(TARGET kelbo_startup_composition)
  include(${CMAKE_CURRENT_LIST_DIR}/../testing/xvfb_test.cmake)
  add_executable(startup_windowing_xvfb_tests startup/app_windowing_xvfb_test.cpp)
  target_link_libraries(startup_windowing_xvfb_tests PRIVATE
    kelbo_startup_windowing kelbo_startup_composition kelbo_local_service kelbo_desktop_testing
    GTest::gtest Threads::Threads Qt6::Test)
  target_compile_definitions(startup_windowing_xvfb_tests PRIVATE
    KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(startup_windowing_xvfb_tests local_service_world kelbo_design_resources)
  kelbo_xvfb_test(startup.windowing_under_xvfb startup_windowing_xvfb_tests
    LABELS startup TIMEOUT 180)
endif()

# The benchmark of the main window's first opening, among the others that
# `make bench` runs.
if(KELBO_BENCH AND TARGET kelbo_startup_composition)
  add_executable(main_window_bench ${PROJECT_SOURCE_DIR}/bench/main_window_bench.cpp)
  target_link_libraries(main_window_bench PRIVATE kelbo_startup_windowing kelbo_startup_composition)
  target_include_directories(main_window_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_compile_definitions(main_window_bench PRIVATE KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
  add_dependencies(main_window_bench kelbo_design_resources)
  set_target_properties(main_window_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
