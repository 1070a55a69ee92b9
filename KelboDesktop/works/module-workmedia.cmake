# The works pages' remote pictures: the shared loader with its download,
# cache and thumbnails, and the view that shows one picture. Its tests load
# over real HTTPS from the local service.
kelbo_app_library(kelbo_work_images DIR works LABEL works
  ONLY work_image_cache work_image_download work_image_loader work_image_view
  DEPS kelbo_account_errors kelbo_platform_async kelbo_platform_network kelbo_platform_network_base kelbo_startup
       kelbo_design kelbo_design_controls Qt6::Widgets Qt6::Network QCoro6::Core)
target_link_libraries(work_images_tests PRIVATE kelbo_local_service)
target_compile_definitions(work_images_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(work_images_tests local_service_world)

# The preview movies: the looping silent surface over the media layer and
# the conversion of its frames for painting.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_WORKS_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
kelbo_app_library(kelbo_work_movies DIR works LABEL works
  ONLY video_frame_image preview_video_surface preview_video_view
  DEPS kelbo_platform_media kelbo_platform_async kelbo_startup Qt6::Widgets
       PkgConfig::KELBO_WORKS_SWSCALE)
# The surface in real windows, which the offscreen platform never exposes.
add_executable(work_movies_xvfb_tests works/preview_video_surface_xvfb_test.cpp)
target_link_libraries(work_movies_xvfb_tests PRIVATE
  kelbo_work_movies kelbo_desktop_testing GTest::gtest Threads::Threads)
add_test(NAME works.previews_under_xvfb
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-xvfb.sh
          $<TARGET_FILE:work_movies_xvfb_tests>)
set_tests_properties(works.previews_under_xvfb PROPERTIES
  LABELS works SKIP_RETURN_CODE 77 TIMEOUT 120)

# Its benchmark, among the others that `make bench` runs.
if(KELBO_BENCH)
  add_executable(work_images_bench works/bench/work_images_bench.cpp)
  target_link_libraries(work_images_bench PRIVATE kelbo_work_images)
  target_include_directories(work_images_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(work_images_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
