# OpenGL for the pet's frames: the packed-alpha shader program, the picture
# texture, GPU fences, the frame timer and the render window.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui OpenGL)
kelbo_app_folder(platform/gl DEPS Qt6::Gui Qt6::OpenGL)

# Kept program binaries, compiled and loaded by Mesa's software OpenGL in a
# real window on a private Xvfb display.
include(${CMAKE_CURRENT_LIST_DIR}/../../testing/xvfb_test.cmake)
add_executable(platform_gl_program_binaries_tests platform/gl/program_binaries_xvfb_test.cpp)
target_link_libraries(platform_gl_program_binaries_tests PRIVATE kelbo_platform_gl
  kelbo_desktop_testing GTest::gtest)
kelbo_xvfb_test(platform.gl_program_binaries_under_xvfb platform_gl_program_binaries_tests
  LABELS platform presentation TIMEOUT 60)
