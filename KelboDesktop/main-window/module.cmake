# The main window's pages and their shell: the route model and the closures
# the pages reach the application through; the sidebar; the signed-out pages
# (the sign-in page with its hero clip, provider buttons and progress, the
# account-setup guide with the stores' QR codes, the language picker) and
# the account page; the pet home page (the carousel of the account's pets
# with its index strip, portraits, details and metrics, and the selected
# pet's start button or running controls); the settings page and its sound
# row; and the root that shows the sign-in page or the sidebar with the
# route's page. The pages read the desktop session, the workspace and the
# running pets through the small interfaces of home_desktop.h,
# home_workspace.h, companion_settings_model.h and workspace_pages.h, so
# that the tests run offscreen on plain state objects, read the shipped
# texts and load posters from the local service.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
kelbo_app_folder(main-window
  DEPS kelbo_app_base kelbo_platform_resources kelbo_platform_async kelbo_account
       kelbo_analytics_core kelbo_session kelbo_companions kelbo_presentation
       kelbo_update kelbo_works kelbo_design kelbo_design_controls PkgConfig::KELBO_ICU
       Qt6::Widgets)
add_dependencies(kelbo_main_window login_loop_resources)
find_program(KELBO_ZBARIMG zbarimg)
target_link_libraries(main_window_tests PRIVATE kelbo_local_service kelbo_account Qt6::Test)
target_compile_definitions(main_window_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_LOCAL_SERVICE_HOSTILE_WORLD="${CMAKE_BINARY_DIR}/local-service/hostile-world"
  KELBO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}")
if(KELBO_ZBARIMG)
  target_compile_definitions(main_window_tests PRIVATE KELBO_ZBARIMG="${KELBO_ZBARIMG}")
endif()
add_dependencies(main_window_tests local_service_world local_service_hostile_world
  kelbo_design_resources)
# The pixel and layout tests of the account item and the pet status once
# more on a display of scale 2, as the design kit's controls are.
add_test(NAME main-window.controls_at_scale_2 COMMAND main_window_tests
  --gtest_filter=AccountNavigationItem*:CompanionStatus*)
set_tests_properties(main-window.controls_at_scale_2 PROPERTIES
  LABELS main-window ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2")

# The sign-in page in a real window under Xvfb with a session bus and its
# secret service: clicks and keys from xdotool, the scripted browser, the
# local service, screenshots and QR codes read back from the X server.
include(${CMAKE_CURRENT_LIST_DIR}/../testing/session_bus.cmake)
if(TARGET kelbo_local_service AND TARGET kelbo_account AND KELBO_ZBARIMG)
  add_executable(main_window_login_flow_tests main-window/login_flow_test.cpp)
  target_link_libraries(main_window_login_flow_tests PRIVATE
    kelbo_main_window kelbo_account kelbo_local_service
    kelbo_desktop_testing PkgConfig::KELBO_LIBSECRET GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(main_window_login_flow_tests PRIVATE
    KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
    KELBO_SCRIPTED_BROWSER="$<TARGET_FILE:kelbo-scripted-browser>"
    KELBO_CALLBACK_ENTRY="${CMAKE_BINARY_DIR}/share/applications/kelbo-desktop-callback.desktop"
    KELBO_CALLBACK_REGISTER="${CMAKE_CURRENT_SOURCE_DIR}/platform/browser/register-handler.sh")
  add_dependencies(main_window_login_flow_tests
    local_service_world kelbo-scripted-browser kelbo-desktop-callback kelbo_design_resources)
  kelbo_session_bus_test(main-window.login_flow LABELS main-window
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/browser/run-under-xvfb.sh
            $<TARGET_FILE:main_window_login_flow_tests>)
  set_tests_properties(main-window.login_flow PROPERTIES
    TIMEOUT 180
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;${KELBO_NO_LEAK_CHECK_AT_EXIT}")
endif()

# The benchmark of a selection change, among the others that `make bench`
# runs.
if(KELBO_BENCH)
  add_executable(home_bench ${PROJECT_SOURCE_DIR}/bench/home_bench.cpp)
  target_link_libraries(home_bench PRIVATE kelbo_main_window)
  target_include_directories(home_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(home_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
