# The companion content client: the records of the companion endpoints and
# the clip resource manifest (plain C++, no Qt), the content REST client and
# the verified file downloader.
kelbo_app_library(kelbo_content_catalog DIR content LABEL content QT_FREE
  ONLY remote_companion_clip remote_companion_catalog remote_companion_resource
       companion_resource_manifest
  DEPS kelbo_content_state kelbo_engine_bridge_core kelbo_platform_json)

# The content identities this build can show, shipped in the resource folder.
kelbo_app_library(kelbo_content_identities DIR content LABEL content
  ONLY bundled_content_identities
  DEPS kelbo_app_base kelbo_platform_resources kelbo_platform_async kelbo_engine_bridge_core kelbo_platform_json)
add_custom_command(OUTPUT ${KELBO_RESOURCE_DIR}/ContentIdentities.json
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/Resources/ContentIdentities.json
          ${KELBO_RESOURCE_DIR}/ContentIdentities.json
  DEPENDS Resources/ContentIdentities.json)
add_custom_target(kelbo_content_identity_resource
  DEPENDS ${KELBO_RESOURCE_DIR}/ContentIdentities.json)
add_dependencies(kelbo_content_identities kelbo_content_identity_resource)
add_dependencies(KelboDesktop kelbo_content_identity_resource)
target_compile_definitions(content_identities_tests PRIVATE
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")

# The verified file downloader, on Qt Network with OpenSSL's SHA-256. Its
# tests run against the local service's file serving over real TLS.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
find_package(OpenSSL 3 REQUIRED)
kelbo_app_library(kelbo_content_download DIR content LABEL content
  ONLY companion_file_downloader
  DEPS kelbo_content_catalog kelbo_app_base kelbo_platform_resources kelbo_platform_async kelbo_platform_async kelbo_platform_network Qt6::Network QCoro6::Core
       OpenSSL::Crypto)
target_link_libraries(content_download_tests PRIVATE kelbo_local_service)
target_compile_definitions(content_download_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(content_download_tests local_service_world)

# The client of the three companion endpoints, over the program's REST
# client. Its tests run the real client, transport and engine against the
# local service's companion endpoints.
kelbo_app_library(kelbo_content_api DIR content LABEL content
  ONLY companion_content_api
  DEPS kelbo_content_catalog kelbo_account_client kelbo_app_base kelbo_platform_resources kelbo_platform_async kelbo_platform_async
       Qt6::Core QCoro6::Core)
target_link_libraries(content_api_tests PRIVATE kelbo_content_download kelbo_account_transport
                      kelbo_local_service)
target_compile_definitions(content_api_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(content_api_tests local_service_world)
