# The preparation of one pet: the session's lifecycle, state polling on the
# planner's schedule, offline restore of the cached catalog and activation
# under presentation epochs; the preparation flow; and the factory of each
# pet's session. Its tests run the real planner, the flow against scripted
# content and repository, and the session and flow against the local
# service's world over real HTTPS with the real repository over the engine's
# content library.
kelbo_app_folder(preparation
  DEPS kelbo_content kelbo_account kelbo_engine_bridge
       kelbo_engine_bridge_core kelbo_app_base kelbo_platform_resources kelbo_platform_async
       kelbo_platform_json kelbo_platform_uuid Qt6::Core QCoro6::Core)
target_link_libraries(preparation_tests PRIVATE kelbo_account kelbo_local_service)
target_compile_definitions(preparation_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
add_dependencies(preparation_tests local_service_world)
