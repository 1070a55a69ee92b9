# The works page and its model: the records of the works endpoints, their
# client, the pager of one list and the session that owns the pagers and
# the open preview; the section picker and filters, the lazy grids of
# creations and posts with their cards and footer, the creation sheet with
# its artwork and movie preview, and the post page; the remote pictures
# (the shared loader with its download, cache and thumbnails, and the view
# that shows one picture); the movies (a work's movie with its controls,
# the looping silent preview, when either can be seen, and the conversion
# of their frames for painting); and the QR code renderer over libqrencode.
# The tests script the session's provider by hand, load over real HTTPS
# from the local service, and read QR codes back with zbarimg
# (scripts/install-deps installs zbar-tools).
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(KELBO_WORKS_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
kelbo_app_folder(works
  DEPS kelbo_app_base kelbo_platform_resources kelbo_platform_async kelbo_platform_json
       kelbo_platform_network kelbo_platform_media kelbo_platform_system_events kelbo_platform_x11
       kelbo_account kelbo_engine_bridge_core kelbo_design
       kelbo_design_controls Qt6::Widgets Qt6::Network QCoro6::Core PkgConfig::KELBO_QRENCODE
       PkgConfig::KELBO_WORKS_SWSCALE)
# Thumbnails of JPEG files decode through libjpeg directly.
find_package(JPEG REQUIRED)
target_link_libraries(kelbo_works PRIVATE JPEG::JPEG)
target_link_libraries(works_tests PRIVATE kelbo_account kelbo_local_service Qt6::Test)
target_compile_definitions(works_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_SCREENSHOTS="${CMAKE_BINARY_DIR}/works-screenshots")
find_program(KELBO_ZBARIMG zbarimg)
if(KELBO_ZBARIMG)
  target_compile_definitions(works_tests PRIVATE KELBO_ZBARIMG="${KELBO_ZBARIMG}")
endif()
add_dependencies(works_tests local_service_world kelbo_design_resources)

# The page in a real window under Xvfb against the local service's default
# world; its screenshots are left in <build>/works-screenshots.
add_executable(works_page_xvfb_tests works/works_view_xvfb_test.cpp)
target_link_libraries(works_page_xvfb_tests PRIVATE
  kelbo_works kelbo_account kelbo_local_service kelbo_desktop_testing GTest::gtest
  GTest::gmock Threads::Threads)
target_compile_definitions(works_page_xvfb_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_SCREENSHOTS="${CMAKE_BINARY_DIR}/works-screenshots")
add_dependencies(works_page_xvfb_tests local_service_world kelbo_design_resources)
kelbo_xvfb_test(works.page_under_xvfb works_page_xvfb_tests LABELS works TIMEOUT 180)

# The movies' surfaces in real windows, which the offscreen platform never
# exposes: one program on one Xvfb, with a session bus and a private system
# bus on which mock services send the sleep signals, and a private
# PulseAudio server whose null sink's monitor the tests read. Work movies
# come from the local service.
add_executable(work_movies_xvfb_tests
  works/preview_video_surface_xvfb_test.cpp works/work_movie_surface_xvfb_test.cpp)
target_link_libraries(work_movies_xvfb_tests PRIVATE
  kelbo_works kelbo_local_service kelbo_desktop_testing Qt6::DBus GTest::gtest Threads::Threads)
target_compile_definitions(work_movies_xvfb_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(work_movies_xvfb_tests local_service_world)
add_test(NAME works.movies_under_xvfb
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-session-bus.sh --no-secret-service
          sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
          sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-xvfb.sh
          sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-pulseaudio.sh
          $<TARGET_FILE:work_movies_xvfb_tests>)
set_tests_properties(works.movies_under_xvfb PROPERTIES
  LABELS works SKIP_RETURN_CODE 77 TIMEOUT 180
  ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})

# The benchmarks, among the others that `make bench` runs: thumbnails, and
# movies against the local service in a child process.
if(KELBO_BENCH)
  add_executable(work_images_bench works/bench/work_images_bench.cpp)
  target_link_libraries(work_images_bench PRIVATE kelbo_works)
  add_executable(work_movie_bench works/bench/work_movie_bench.cpp)
  target_link_libraries(work_movie_bench PRIVATE kelbo_works kelbo_local_service kelbo_desktop_testing)
  target_compile_definitions(work_movie_bench PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(work_movie_bench local_service_world)
  foreach(bench work_images_bench work_movie_bench)
    target_include_directories(${bench} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
    set_target_properties(${bench} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endif()
