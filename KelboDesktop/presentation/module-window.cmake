# The pet's window: the placement rules of pet windows and panels in the
# desktop frame, the canvas geometry and the resize gesture (plain, no Qt).
kelbo_app_library(kelbo_presentation_placement DIR presentation LABEL presentation QT_FREE
  ONLY window_position_rules window_resize_anchor transient_panel_origin
       pet_canvas_geometry pet_scale_gesture
  DEPS kelbo_engine_bridge kelbo_pet_settings_placement)

# The pet's window on the desktop: the view with its input and geometry,
# the window behaviour, placement on real screens, display identity and the
# transient panel. Their tests open real windows on a private Xvfb display
# and drive them with xdotool, so they run through the display fixture.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui OpenGL Widgets)
include(${CMAKE_CURRENT_LIST_DIR}/../testing/xvfb_test.cmake)
kelbo_app_library(kelbo_presentation_window DIR presentation LABEL presentation
  ONLY desktop_coordinates display_identity pet_panel window_position pet_view pet_window
       transient_panel
  DEPS kelbo_presentation_placement kelbo_platform_gl kelbo_platform_x11
       kelbo_platform_x11_input kelbo_platform_async kelbo_design Qt6::Gui Qt6::Widgets)

add_executable(presentation_window_xvfb_tests
  presentation/pet_window_xvfb_test.cpp
  presentation/transient_panel_xvfb_test.cpp)
target_link_libraries(presentation_window_xvfb_tests PRIVATE
  kelbo_presentation_window kelbo_desktop_testing GTest::gtest GTest::gmock Threads::Threads)
kelbo_xvfb_test(presentation.window_under_xvfb presentation_window_xvfb_tests
  LABELS presentation TIMEOUT 120)

# The pet as the user sees it: a real runtime on the offline seed plays into
# a pet window; the test reads the root window back through the server and
# leaves the picture in the build folder.
if(TARGET kelbo)
  add_executable(presentation_screenshot_xvfb_tests presentation/pet_screenshot_xvfb_test.cpp)
  target_link_libraries(presentation_screenshot_xvfb_tests PRIVATE
    kelbo_presentation_window kelbo_presentation_render kelbo_presentation_playback
    kelbo_desktop_testing GTest::gtest Threads::Threads)
  target_compile_definitions(presentation_screenshot_xvfb_tests PRIVATE
    KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
    KELBO_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(presentation_screenshot_xvfb_tests offline_seed kelbo_render_resources)
  kelbo_xvfb_test(presentation.pet_screenshot_under_xvfb presentation_screenshot_xvfb_tests
    LABELS presentation TIMEOUT 120)
endif()
