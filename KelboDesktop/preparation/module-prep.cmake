# The preparation session of one pet: its lifecycle, state polling on the
# planner's schedule, offline restore of the cached catalog and activation
# under presentation epochs. Its tests run the real planner, the real
# repository over the real engine and the REST client over real HTTPS
# against the local service.
kelbo_app_library(kelbo_preparation_session DIR preparation LABEL preparation
  ONLY remote_companion_session remote_companion_session_flow
  DEPS kelbo_content_api kelbo_content_repository kelbo_content_state kelbo_engine_bridge
       kelbo_engine_bridge_core kelbo_platform_async kelbo_platform_json kelbo_platform_uuid
       Qt6::Core QCoro6::Core)
target_link_libraries(preparation_session_tests PRIVATE kelbo_account_transport kelbo_local_service)
target_compile_definitions(preparation_session_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
add_dependencies(preparation_session_tests local_service_world)

# The preparation flow and the factory of each pet's session. Its tests run
# the flow against scripted content and repository with the real planner,
# and against the local service's world over real HTTPS with the real
# repository over the engine's content library.
kelbo_app_library(kelbo_preparation DIR preparation LABEL preparation
  ONLY preparation_flow preparation_session_factory preparation_flow_service
  DEPS kelbo_preparation_session kelbo_app_base kelbo_platform_resources kelbo_platform_async)
target_link_libraries(preparation_tests PRIVATE kelbo_account_transport kelbo_local_service)
target_compile_definitions(preparation_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
add_dependencies(preparation_tests local_service_world)
