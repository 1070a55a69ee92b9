# The resource repository: its records and the names of stages and clips
# (plain C++, no Qt), and the repository over the content library and the
# downloader. Its tests run the real engine's content library in a
# temporary folder and the real downloader against the local service.
find_package(OpenSSL 3 REQUIRED)
kelbo_app_library(kelbo_content_repository_records DIR content LABEL content QT_FREE
  ONLY companion_resource_records clip_staging_names
  DEPS kelbo_content_catalog kelbo_platform_uuid kelbo_platform_json OpenSSL::Crypto)

kelbo_app_library(kelbo_content_repository DIR content LABEL content
  ONLY companion_resource_repository staging_file_system
  DEPS kelbo_content_repository_records kelbo_content_download kelbo_engine_bridge
       kelbo_platform_async QCoro6::Core)
target_link_libraries(content_repository_tests PRIVATE kelbo_local_service)
target_compile_definitions(content_repository_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
add_dependencies(content_repository_tests local_service_world)
