# The Linux flow of the browser sign-in: the program's callback listener and
# its system-browser session, over the channel the callback forwarder
# (platform/browser-channel) writes to.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network Gui Widgets)
kelbo_app_folder(platform/browser
  DEPS kelbo_platform_browser_channel Qt6::Network Qt6::Gui Qt6::Widgets)

# The tests run the built forwarder, and a copy of the test program itself as
# another instance of the program that listens and is killed.
target_compile_definitions(platform_browser_tests PRIVATE
  KELBO_FORWARDER_PROGRAM="$<TARGET_FILE:kelbo-desktop-callback>")
add_dependencies(platform_browser_tests kelbo-desktop-callback)
target_link_libraries(platform_browser_tests PRIVATE QCoro6::Core)

# The whole flow on a private X display: the desktop opens the scripted
# browser for https, which follows a test page to the callback, and the build
# tree's desktop entry (platform/browser-channel) starts the real forwarder.
set(KELBO_CALLBACK_REGISTER ${CMAKE_CURRENT_SOURCE_DIR}/platform/browser/register-handler.sh)
if(TARGET kelbo-scripted-browser AND TARGET kelbo_local_service)
  add_executable(platform_browser_flow_tests platform/browser/system_browser_flow_test.cpp)
  target_link_libraries(platform_browser_flow_tests PRIVATE
    kelbo_account kelbo_platform_browser kelbo_local_service kelbo_desktop_testing
    QCoro6::Core GTest::gtest Threads::Threads)
  target_compile_definitions(platform_browser_flow_tests PRIVATE
    KELBO_CALLBACK_ENTRY="${KELBO_CALLBACK_ENTRY}"
    KELBO_CALLBACK_REGISTER="${KELBO_CALLBACK_REGISTER}"
    KELBO_SCRIPTED_BROWSER="$<TARGET_FILE:kelbo-scripted-browser>")
  add_dependencies(platform_browser_flow_tests kelbo-desktop-callback kelbo-scripted-browser)
  add_test(NAME platform.browser_flow
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/browser/run-under-xvfb.sh
            $<TARGET_FILE:platform_browser_flow_tests>)
  set_tests_properties(platform.browser_flow PROPERTIES
    LABELS platform SKIP_RETURN_CODE 77 TIMEOUT 120
    ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})
endif()
