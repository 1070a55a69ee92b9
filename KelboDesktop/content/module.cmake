# The companion content: the server's record of a pet's content with its
# sound pacing; the records of the companion endpoints and the clip resource
# manifest; the client of the three companion endpoints over the program's
# REST client; the verified file downloader, on Qt Network with OpenSSL's
# SHA-256; the content identities this build can show, shipped in the
# resource folder; and the resource repository with the names of its stages
# and clips, over the engine's content library and the downloader. The
# tests run the real client, transport and engine against the local
# service, and the content library in a temporary folder.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
find_package(OpenSSL 3 REQUIRED)
kelbo_app_folder(content
  DEPS kelbo_account kelbo_engine_bridge kelbo_engine_bridge_core kelbo_app_base
       kelbo_platform_resources kelbo_platform_async kelbo_platform_network kelbo_platform_uuid
       kelbo_platform_json Qt6::Network QCoro6::Core OpenSSL::Crypto)
add_custom_command(OUTPUT ${KELBO_RESOURCE_DIR}/ContentIdentities.json
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/Resources/ContentIdentities.json
          ${KELBO_RESOURCE_DIR}/ContentIdentities.json
  DEPENDS Resources/ContentIdentities.json)
add_custom_target(kelbo_content_identity_resource
  DEPENDS ${KELBO_RESOURCE_DIR}/ContentIdentities.json)
add_dependencies(kelbo_content kelbo_content_identity_resource)
add_dependencies(KelboDesktop kelbo_content_identity_resource)
target_link_libraries(content_tests PRIVATE kelbo_local_service)
target_compile_definitions(content_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
add_dependencies(content_tests local_service_world)
