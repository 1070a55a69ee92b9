# The pet home page: the carousel of the account's pets with its index
# strip, portraits, details and metrics, and the selected pet's start
# button or running controls. It reads the desktop session, the workspace
# and the instance through the small interfaces of home_desktop.h and
# home_workspace.h; its tests run offscreen on plain state objects and load
# posters from the local service.
kelbo_app_library(kelbo_main_window_home DIR main-window LABEL main-window
  ONLY home_desktop home_workspace pet_metrics pet_portrait pet_details pet_carousel
       carousel_index_strip companion_controls companion_home companion_home_screenshot
       companion_home_hostile companion_settings_text storage_problem
  DEPS kelbo_desktop_session kelbo_companions_phase kelbo_companions_records kelbo_design
       kelbo_design_controls kelbo_work_movies PkgConfig::KELBO_ICU Qt6::Widgets)
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
target_link_libraries(main_window_home_tests PRIVATE kelbo_local_service kelbo_account_transport Qt6::Test)
target_compile_definitions(main_window_home_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_LOCAL_SERVICE_HOSTILE_WORLD="${CMAKE_BINARY_DIR}/local-service/hostile-world")
add_dependencies(main_window_home_tests local_service_world local_service_hostile_world
                 kelbo_design_resources)

# The benchmark of a selection change, among the others that `make bench`
# runs.
if(KELBO_BENCH)
  add_executable(home_bench ${PROJECT_SOURCE_DIR}/bench/home_bench.cpp)
  target_link_libraries(home_bench PRIVATE kelbo_main_window_home)
  target_include_directories(home_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(home_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
