# One edit of a pet's size, and the floating size panel beside a pet. The
# panel's tests read the shipped texts; its Xvfb test drives it with
# xdotool on a private display.
kelbo_app_library(kelbo_companions_size_editing DIR companions LABEL companions QT_FREE
  ONLY desktop_size_edit
  DEPS kelbo_pet_settings)
kelbo_app_library(kelbo_companions_size_panel DIR companions LABEL companions
  ONLY companion_size_panel
  DEPS kelbo_companions_size_editing kelbo_companions_preferences kelbo_presentation_window
       kelbo_design_controls kelbo_design PkgConfig::KELBO_ICU Qt6::Widgets)
target_compile_definitions(companions_size_panel_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
add_dependencies(companions_size_panel_tests kelbo_design_resources)

include(${CMAKE_CURRENT_LIST_DIR}/../testing/xvfb_test.cmake)
add_executable(companions_size_panel_xvfb_tests companions/companion_size_panel_xvfb_test.cpp)
target_link_libraries(companions_size_panel_xvfb_tests PRIVATE
  kelbo_companions_size_panel kelbo_desktop_testing GTest::gtest Threads::Threads)
target_compile_definitions(companions_size_panel_xvfb_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
add_dependencies(companions_size_panel_xvfb_tests kelbo_design_resources)
kelbo_xvfb_test(companions.size_panel_under_xvfb companions_size_panel_xvfb_tests
  LABELS companions TIMEOUT 120)
