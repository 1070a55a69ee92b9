# Pets on screen: the placement rules of pet windows and panels in the
# desktop frame, the canvas geometry and the resize gesture; the pet's
# window with its view, input and geometry, placement on real screens,
# display identity and the transient panel; the frames on screen (the
# desktop renderer into the pet's render window, the dock tile with its
# renderer, the router between the two, the shared frame cache and the
# packed-alpha shader resource); and playback over the media layer (the
# clip media asset, the pet playback with its audio gate, the audio
# session, the health watch and the frame source). The plain tests run a
# real engine runtime on the offline seed and play clips made by the sample
# content's writers.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui OpenGL Widgets)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
include(${CMAKE_CURRENT_LIST_DIR}/../testing/xvfb_test.cmake)

kelbo_app_folder(presentation
  DEPS kelbo_engine_bridge kelbo_pet_settings kelbo_design
       kelbo_app_base kelbo_platform_media kelbo_platform_gl kelbo_platform_x11
       kelbo_platform_x11_input kelbo_platform_resources kelbo_platform_async
       PkgConfig::KELBO_SYSTEMD Qt6::Gui Qt6::OpenGL Qt6::Widgets)
target_link_libraries(presentation_tests PRIVATE kelbo_sample_content)
target_compile_definitions(presentation_tests PRIVATE KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
add_dependencies(presentation_tests offline_seed)

# The shader, copied into the resource folder where the program and the
# tests find it.
add_custom_command(OUTPUT ${KELBO_RESOURCE_DIR}/PackedAlpha.glsl
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/Resources/PackedAlpha.glsl
          ${KELBO_RESOURCE_DIR}/PackedAlpha.glsl
  DEPENDS Resources/PackedAlpha.glsl)
add_custom_target(kelbo_render_resources DEPENDS ${KELBO_RESOURCE_DIR}/PackedAlpha.glsl)
add_dependencies(kelbo_presentation kelbo_render_resources)
add_dependencies(KelboDesktop kelbo_render_resources)

# The renderers draw with Mesa's software OpenGL into real windows, so their
# tests run on a private Xvfb display. The program's cases take under a minute on
# a quiet machine; the limit only stops one that hangs, with room for two
# busy cores.
add_executable(presentation_render_tests
  presentation/render_xvfb_test.cpp
  presentation/presentation_router_xvfb_test.cpp
  presentation/dock_frame_renderer_xvfb_test.cpp)
target_link_libraries(presentation_render_tests PRIVATE
  kelbo_presentation kelbo_desktop_testing GTest::gtest GTest::gmock Threads::Threads)
target_compile_definitions(presentation_render_tests PRIVATE
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
kelbo_xvfb_test(presentation.render_under_xvfb presentation_render_tests
  LABELS presentation TIMEOUT 300)

# End to end: the real runtime on the offline seed, the playback and the
# router's desktop renderer in a window, with a screenshot of the display.
if(TARGET offline_seed)
  add_executable(presentation_pet_on_screen_tests presentation/pet_on_screen_xvfb_test.cpp)
  target_link_libraries(presentation_pet_on_screen_tests PRIVATE
    kelbo_presentation kelbo_desktop_testing GTest::gtest Threads::Threads)
  target_compile_definitions(presentation_pet_on_screen_tests PRIVATE
    KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
    KELBO_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(presentation_pet_on_screen_tests offline_seed)
  kelbo_xvfb_test(presentation.pet_on_screen_under_xvfb presentation_pet_on_screen_tests
    LABELS presentation TIMEOUT 180)
endif()

# The pet's window: its tests open real windows on a private Xvfb display
# and drive them with xdotool, some under a real window manager.
add_executable(presentation_window_xvfb_tests
  presentation/pet_window_xvfb_test.cpp
  presentation/pet_panel_xvfb_test.cpp
  presentation/transient_panel_xvfb_test.cpp
  presentation/tiling_window_manager_xvfb_test.cpp
  platform/x11/input/floating_window_states_xvfb_test.cpp
  platform/x11/window_shape_xvfb_test.cpp)
target_link_libraries(presentation_window_xvfb_tests PRIVATE
  kelbo_presentation kelbo_desktop_testing kelbo_window_manager_testing
  GTest::gtest GTest::gmock Threads::Threads)
kelbo_xvfb_test(presentation.window_under_xvfb presentation_window_xvfb_tests
  LABELS presentation TIMEOUT 120)

# The pet as the user sees it: a real runtime on the offline seed plays into
# a pet window; the test reads the root window back through the server and
# leaves the picture in the build folder. Where no compositing manager runs,
# three pets and the dock tile under openbox, cut to their visible pixels.
if(TARGET kelbo)
  add_executable(presentation_screenshot_xvfb_tests presentation/pet_screenshot_xvfb_test.cpp
    presentation/pet_shape_xvfb_test.cpp presentation/pet_under_i3_xvfb_test.cpp)
  target_link_libraries(presentation_screenshot_xvfb_tests PRIVATE
    kelbo_presentation kelbo_desktop_testing kelbo_window_manager_testing
    GTest::gtest Threads::Threads)
  target_compile_definitions(presentation_screenshot_xvfb_tests PRIVATE
    KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
    KELBO_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(presentation_screenshot_xvfb_tests offline_seed kelbo_render_resources)
  kelbo_xvfb_test(presentation.pet_screenshot_under_xvfb presentation_screenshot_xvfb_tests
    LABELS presentation TIMEOUT 180)
endif()
