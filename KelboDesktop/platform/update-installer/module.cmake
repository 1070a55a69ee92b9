# The installer the updater starts as the application ends: a small program
# without Qt, a folder apart so that it links no more than it needs.
kelbo_app_folder(platform/update-installer QT_FREE)
add_executable(kelbo-update-installer platform/update-installer/installer_main.cpp)
target_link_libraries(kelbo-update-installer PRIVATE kelbo_platform_update_installer)
install(TARGETS kelbo-update-installer RUNTIME DESTINATION libexec)
# The tests run the built installer on installs they build and check as the
# updater does.
target_compile_definitions(platform_update_installer_tests PRIVATE
  KELBO_INSTALLER_PROGRAM="$<TARGET_FILE:kelbo-update-installer>")
add_dependencies(platform_update_installer_tests kelbo-update-installer)
target_link_libraries(platform_update_installer_tests PRIVATE kelbo_platform_update)
