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

# Registers a desktop entry as a scheme's handler in a private home; the
# journey (whose fragment comes after this one) takes it from here.
set(KELBO_CALLBACK_REGISTER ${CMAKE_CURRENT_SOURCE_DIR}/platform/browser/register-handler.sh)
