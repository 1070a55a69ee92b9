# The signed-out pages of the main window and the account page: the
# sign-in page with its hero clip, provider buttons and progress, the
# account-setup guide with the stores' QR codes, the language picker and the
# account page. Its offscreen tests run on the shipped texts; the end to end
# test signs in through the local service and the scripted browser under
# Xvfb.
kelbo_app_library(kelbo_main_window_login DIR main-window LABEL main-window
  ONLY login_environment language_picker account_view store_download_action
       account_download_guide login_hero login_actions login_view
  DEPS kelbo_account_provider kelbo_design kelbo_design_controls kelbo_work_movies kelbo_works_qr
       kelbo_app_base kelbo_platform_resources kelbo_platform_async Qt6::Widgets)
add_dependencies(kelbo_main_window_login login_loop_resources)
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
find_program(KELBO_ZBARIMG zbarimg)
if(TARGET main_window_login_tests)
  target_link_libraries(main_window_login_tests PRIVATE kelbo_local_service Qt6::Test)
  target_compile_definitions(main_window_login_tests PRIVATE
    KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  if(KELBO_ZBARIMG)
    target_compile_definitions(main_window_login_tests PRIVATE KELBO_ZBARIMG="${KELBO_ZBARIMG}")
  endif()
  add_dependencies(main_window_login_tests local_service_world kelbo_design_resources)
endif()

# The page in a real window under Xvfb with a session bus and its secret
# service: clicks and keys from xdotool, the scripted browser, the local
# service, screenshots and QR codes read back from the X server.
include(${CMAKE_CURRENT_LIST_DIR}/../testing/session_bus.cmake)
if(TARGET kelbo_local_service AND TARGET kelbo_account_secret_service AND KELBO_ZBARIMG)
  add_executable(main_window_login_flow_tests main-window/login_flow_test.cpp)
  target_link_libraries(main_window_login_flow_tests PRIVATE
    kelbo_main_window_login kelbo_account_secret_service kelbo_account_transport kelbo_local_service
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
