# The software update's values and provider interface, which the feed
# provider implements too.
kelbo_app_library(kelbo_update_state DIR update LABEL update
  ONLY update_state
  DEPS Qt6::Core)

# The update model on the GUI thread: the session the views read and the
# restart intent that carries the user's place across an update's relaunch.
kelbo_app_library(kelbo_update_session DIR update LABEL update
  ONLY update_session update_restart_store
  DEPS kelbo_update_state kelbo_platform_json kelbo_platform_files Qt6::Core)

# The update's views: the details card, the sidebar entry, the settings
# button and the sheet's host. Their tests read the shipped English texts.
kelbo_app_library(kelbo_update_views DIR update LABEL update
  ONLY update_views
  DEPS kelbo_update_session kelbo_design kelbo_design_controls Qt6::Widgets)
target_compile_definitions(update_views_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/update-screenshots")
add_dependencies(update_views_tests kelbo_design_resources)
