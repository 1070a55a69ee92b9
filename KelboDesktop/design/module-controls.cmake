# The design kit's shared controls, painted from its tokens, brand, texts
# and symbols; the cut of a window to its outline where no compositing
# manager runs; the HTTPS image loader of the avatars; and the gallery that
# shows every control in its states.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)

kelbo_app_folder(design/controls
  DEPS kelbo_design kelbo_platform_network kelbo_platform_x11 Qt6::Widgets Qt6::Network)
# Each control names its layout metrics as the design kit does (kPad, kGap,
# kSide…), file by file: the controls compile apart, never as one unit.
set_target_properties(kelbo_design_controls PROPERTIES UNITY_BUILD OFF)

# The tests read the shipped texts and images from the resource folder and
# load avatars from the local service.
target_link_libraries(design_controls_tests PRIVATE kelbo_local_service)
target_compile_definitions(design_controls_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(design_controls_tests kelbo_design_resources local_service_world)
# The pixel and layout tests once more on a display of scale 2.
add_test(NAME design.controls_at_scale_2 COMMAND design_controls_tests)
set_tests_properties(design.controls_at_scale_2 PROPERTIES
  LABELS design ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2")

# The gallery program. Defined here rather than under tools/, which is
# configured before the application's libraries exist.
set(kelbo_gallery_dir ${PROJECT_SOURCE_DIR}/tools/design-gallery)
add_executable(kelbo-design-gallery ${kelbo_gallery_dir}/main.cpp ${kelbo_gallery_dir}/gallery.cpp)
# Two of its cells show domain values with the main window's controls.
target_link_libraries(kelbo-design-gallery PRIVATE kelbo_design_controls kelbo_main_window)
add_dependencies(kelbo-design-gallery kelbo_design_resources)

# Its screenshots, offscreen, in every language, scheme, scale and setting.
add_executable(design_gallery_tests ${kelbo_gallery_dir}/gallery_screenshot_test.cpp)
target_link_libraries(design_gallery_tests PRIVATE kelbo_desktop_testing Qt6::Gui)
target_compile_definitions(design_gallery_tests PRIVATE
  KELBO_GALLERY="$<TARGET_FILE:kelbo-design-gallery>")
add_dependencies(design_gallery_tests kelbo-design-gallery)
kelbo_add_gtest(design_gallery_tests
  PROPERTIES LABELS design ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The gallery in a real window under Xvfb, screenshots of the root window and
# the pointer moved by xdotool (scripts/install-deps installs them).
find_program(KELBO_XVFB Xvfb)
find_program(KELBO_XDOTOOL xdotool)
find_program(KELBO_IMPORT import)
find_program(KELBO_PYTHON python3)
if(KELBO_XVFB AND KELBO_XDOTOOL AND KELBO_IMPORT AND KELBO_PYTHON)
  add_test(NAME design.gallery_under_xvfb
    COMMAND ${KELBO_PYTHON} ${kelbo_gallery_dir}/gallery_xvfb_test.py
            $<TARGET_FILE:kelbo-design-gallery>)
  set_tests_properties(design.gallery_under_xvfb PROPERTIES LABELS design TIMEOUT 120)
else()
  message(STATUS "design.gallery_under_xvfb needs Xvfb, xdotool, ImageMagick and python3")
endif()

# Its benchmark, among the others that `make bench` runs.
if(KELBO_BENCH)
  add_executable(controls_bench design/controls/bench/controls_bench.cpp)
  target_link_libraries(controls_bench PRIVATE kelbo_design_controls)
  target_include_directories(controls_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(controls_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
