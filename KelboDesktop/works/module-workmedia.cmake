# The works pages' remote pictures: the shared loader with its download,
# cache and thumbnails, and the view that shows one picture. Its tests load
# over real HTTPS from the local service.
kelbo_app_library(kelbo_work_images DIR works LABEL works
  ONLY work_image_cache work_image_download work_image_loader work_image_loader_jpeg work_image_view
  DEPS kelbo_engine_bridge_records kelbo_platform_async kelbo_platform_network kelbo_platform_network_base kelbo_app_base kelbo_platform_resources kelbo_platform_async
       kelbo_design kelbo_design_controls Qt6::Widgets Qt6::Network QCoro6::Core)
# Thumbnails of JPEG files decode through libjpeg directly.
find_package(JPEG REQUIRED)
target_link_libraries(kelbo_work_images PRIVATE JPEG::JPEG)
target_link_libraries(work_images_tests PRIVATE kelbo_local_service)
target_compile_definitions(work_images_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(work_images_tests local_service_world)

# The movies: a work's movie with its controls, the looping silent
# preview, when either can be seen, and the conversion of their frames for
# painting.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_WORKS_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
kelbo_app_library(kelbo_work_movies DIR works LABEL works
  ONLY video_frame_image movie_frame_feed queued_movie_item preview_video_surface preview_video_view work_movie_surface
       work_movie_view work_movie_controls work_movie_visibility
  DEPS kelbo_platform_media kelbo_platform_async kelbo_platform_network
       kelbo_platform_system_events kelbo_platform_x11 kelbo_app_base kelbo_platform_resources kelbo_platform_async kelbo_design Qt6::Widgets
       PkgConfig::KELBO_WORKS_SWSCALE)
# The surfaces in real windows, which the offscreen platform never exposes:
# one program on one Xvfb, with a session bus and a private system bus on
# which mock services send the sleep signals, and a private PulseAudio
# server whose null sink's monitor the tests read. Work movies come from
# the local service.
add_executable(work_movies_xvfb_tests
  works/preview_video_surface_xvfb_test.cpp works/work_movie_surface_xvfb_test.cpp)
target_link_libraries(work_movies_xvfb_tests PRIVATE
  kelbo_work_movies kelbo_local_service kelbo_platform_network kelbo_platform_system_events
  kelbo_desktop_testing Qt6::DBus GTest::gtest Threads::Threads)
target_compile_definitions(work_movies_xvfb_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(work_movies_xvfb_tests local_service_world)
add_test(NAME works.movies_under_xvfb
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-session-bus.sh --no-secret-service
          sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
          sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-xvfb.sh
          sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-pulseaudio.sh
          $<TARGET_FILE:work_movies_xvfb_tests>)
include(${CMAKE_CURRENT_SOURCE_DIR}/testing/xvfb_test.cmake)
set_tests_properties(works.movies_under_xvfb PROPERTIES
  LABELS works SKIP_RETURN_CODE 77 TIMEOUT 180
  ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})

# The benchmarks, among the others that `make bench` runs: thumbnails, and
# movies against the local service in a child process.
if(KELBO_BENCH)
  add_executable(work_images_bench works/bench/work_images_bench.cpp)
  target_link_libraries(work_images_bench PRIVATE kelbo_work_images)
  add_executable(work_movie_bench works/bench/work_movie_bench.cpp)
  target_link_libraries(work_movie_bench PRIVATE
    kelbo_work_movies kelbo_local_service kelbo_platform_network kelbo_desktop_testing)
  target_compile_definitions(work_movie_bench PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(work_movie_bench local_service_world)
  foreach(bench work_images_bench work_movie_bench)
    target_include_directories(${bench} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
    set_target_properties(${bench} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endif()
