# The settings page and its sound row. The page reads the workspace and the
# running pets through the small interfaces of companion_settings_model.h
# and the pets' names through the home page's HomeDesktop; its tests run
# offscreen on plain state objects with the real preferences and audio
# session, and read the shipped texts.
kelbo_app_library(kelbo_main_window_settings DIR main-window LABEL main-window
  ONLY companion_sound_settings companion_settings companion_settings_model
  DEPS kelbo_main_window_login kelbo_main_window_home kelbo_presentation_playback
       kelbo_companions_preferences kelbo_companions_stores kelbo_update_views kelbo_design
       kelbo_design_controls PkgConfig::KELBO_ICU Qt6::Widgets)
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
target_link_libraries(main_window_settings_tests PRIVATE Qt6::Test)
target_compile_definitions(main_window_settings_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(main_window_settings_tests kelbo_design_resources)
