# The desktop entries of an install, so that the program starts from the
# desktop's menu like any other program and the browser's sign-in callback
# reaches it: the program's entry and icon, and the callback forwarder's
# entry. Each entry names its program by absolute path inside the prefix the
# install is given, so it is written when the install runs.
install(FILES Resources/AppIcon.png DESTINATION share/icons/hicolor/256x256/apps
  RENAME kelbo-desktop.png)
foreach(entry IN ITEMS "startup/kelbo-desktop.desktop.in;KELBO_PROGRAM;bin/KelboDesktop"
    "platform/browser-channel/kelbo-desktop-callback.desktop.in;KELBO_FORWARDER;bin/kelbo-desktop-callback")
  list(GET entry 0 template)
  list(GET entry 1 placeholder)
  list(GET entry 2 program)
  install(CODE "
    set(TEMPLATE \"${CMAKE_CURRENT_SOURCE_DIR}/${template}\")
    set(PLACEHOLDER ${placeholder})
    set(PROGRAM ${program})
    set(STAGING \"${CMAKE_BINARY_DIR}/installing\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/startup/install_desktop_entry.cmake\")")
endforeach()

# An install into a temporary prefix: both entries valid and naming the
# installed programs, the icon they name installed.
add_test(NAME startup.install_desktop_entries
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/startup/install_desktop_entries_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(startup.install_desktop_entries PROPERTIES LABELS startup)
