# The pet's frames on screen: the desktop renderer into the pet's render
# window, the dock tile with its renderer, the router between the two, the
# shared frame cache and the packed-alpha shader resource.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui OpenGL Widgets)
include(${CMAKE_CURRENT_LIST_DIR}/../testing/xvfb_test.cmake)

kelbo_app_library(kelbo_presentation_render DIR presentation LABEL presentation
  ONLY last_frame_cache gpu_frame_lease video_output_tap packed_alpha_shader
       gl_pet_renderer presentation_router dock_tile dock_frame_renderer
  DEPS kelbo_platform_gl kelbo_platform_x11 kelbo_presentation_window kelbo_presentation_playback
       kelbo_app_base kelbo_platform_resources kelbo_platform_async Qt6::Gui Qt6::OpenGL Qt6::Widgets)

# The shader, copied into the resource folder where the program and the
# tests find it.
add_custom_command(OUTPUT ${KELBO_RESOURCE_DIR}/PackedAlpha.glsl
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/Resources/PackedAlpha.glsl
          ${KELBO_RESOURCE_DIR}/PackedAlpha.glsl
  DEPENDS Resources/PackedAlpha.glsl)
add_custom_target(kelbo_render_resources DEPENDS ${KELBO_RESOURCE_DIR}/PackedAlpha.glsl)
add_dependencies(kelbo_presentation_render kelbo_render_resources)
add_dependencies(KelboDesktop kelbo_render_resources)

# The renderers draw with Mesa's software OpenGL into real windows, so their
# tests run on a private Xvfb display. The program's cases take under a minute on
# a quiet machine; the limit only stops one that hangs, with room for two
# busy cores.
add_executable(presentation_render_tests
  presentation/render_xvfb_test.cpp
  presentation/presentation_router_xvfb_test.cpp
  presentation/dock_frame_renderer_xvfb_test.cpp
  platform/x11/sticky_window_xvfb_test.cpp)
target_link_libraries(presentation_render_tests PRIVATE
  kelbo_presentation_render kelbo_desktop_testing GTest::gtest GTest::gmock Threads::Threads)
target_compile_definitions(presentation_render_tests PRIVATE
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
kelbo_xvfb_test(presentation.render_under_xvfb presentation_render_tests
  LABELS presentation TIMEOUT 300)

# End to end: the real runtime on the offline seed, the playback and the
# router's desktop renderer in a window, with a screenshot of the display.
if(TARGET offline_seed)
  add_executable(presentation_pet_on_screen_tests presentation/pet_on_screen_xvfb_test.cpp)
  target_link_libraries(presentation_pet_on_screen_tests PRIVATE
    kelbo_presentation_render kelbo_presentation_playback kelbo_desktop_testing
    GTest::gtest Threads::Threads)
  target_compile_definitions(presentation_pet_on_screen_tests PRIVATE
    KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
    KELBO_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(presentation_pet_on_screen_tests offline_seed)
  kelbo_xvfb_test(presentation.pet_on_screen_under_xvfb presentation_pet_on_screen_tests
    LABELS presentation TIMEOUT 180)
endif()
