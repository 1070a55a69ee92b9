find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
# The works page: the section picker and filters, the lazy grids of
# creations and posts with their cards and footer, the creation sheet with
# its artwork and movie preview, and the post page. Its offscreen tests
# script the session's provider by hand.
kelbo_app_library(kelbo_works_page DIR works LABEL works
  ONLY works_view_context work_card work_thumbnail works_footer works_flow_grid
       creation_list movie_preview creation_artwork creation_detail_view post_grid
       post_detail_view works_view
  DEPS kelbo_works_model kelbo_work_images kelbo_work_movies kelbo_design kelbo_design_controls
       kelbo_platform_async Qt6::Widgets)
target_link_libraries(works_page_tests PRIVATE kelbo_local_service)
target_compile_definitions(works_page_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(works_page_tests local_service_world)
target_compile_definitions(works_page_tests PRIVATE KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
target_link_libraries(works_page_tests PRIVATE Qt6::Test)
add_dependencies(works_page_tests kelbo_design_resources)

# The page in a real window under Xvfb against the local service's default
# world; its screenshots are left in <build>/works-screenshots.
include(${CMAKE_CURRENT_SOURCE_DIR}/testing/xvfb_test.cmake)
add_executable(works_page_xvfb_tests works/works_view_xvfb_test.cpp)
target_link_libraries(works_page_xvfb_tests PRIVATE
  kelbo_works_page kelbo_account_transport kelbo_local_service kelbo_platform_network
  kelbo_desktop_testing GTest::gtest GTest::gmock Threads::Threads)
target_compile_definitions(works_page_xvfb_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_SCREENSHOTS="${CMAKE_BINARY_DIR}/works-screenshots")
add_dependencies(works_page_xvfb_tests local_service_world kelbo_design_resources)
kelbo_xvfb_test(works.page_under_xvfb works_page_xvfb_tests LABELS works TIMEOUT 180)
