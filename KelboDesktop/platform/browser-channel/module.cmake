# The channel between the program's callback listener and the callback
# forwarder, the small program the desktop starts for kelbo-desktop:// URLs
# (a folder apart, so that the forwarder links no more than the channel),
# and the forwarder's desktop entry.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
kelbo_app_folder(platform/browser-channel DEPS Qt6::Network)

add_executable(kelbo-desktop-callback platform/browser-channel/forwarder_main.cpp)
target_link_libraries(kelbo-desktop-callback PRIVATE kelbo_platform_browser_channel)
install(TARGETS kelbo-desktop-callback RUNTIME DESTINATION bin)

# The desktop entry: the installed one names the installed forwarder (the
# install step writes it, startup/module-install.cmake), the build tree's the
# built one. xdg-open splits Exec at blanks.
set(KELBO_CALLBACK_ENTRY_NAME kelbo-desktop-callback.desktop)
set(KELBO_CALLBACK_ENTRY ${CMAKE_BINARY_DIR}/share/applications/${KELBO_CALLBACK_ENTRY_NAME})
file(READ platform/browser-channel/kelbo-desktop-callback.desktop.in kelbo_callback_entry_template)
string(REPLACE "@KELBO_FORWARDER@" "$<TARGET_FILE:kelbo-desktop-callback>"
  kelbo_callback_entry_template "${kelbo_callback_entry_template}")
file(GENERATE OUTPUT ${KELBO_CALLBACK_ENTRY} CONTENT "${kelbo_callback_entry_template}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/browser-channel/kelbo-desktop-callback.desktop.in)
