# The desktop session: the signed-in account's desktop state with its
# reducer calls and effects, the pet list, the settings sync, and the state
# file per account. Its tests run the real engine and the REST client over
# real HTTPS against the local service.
kelbo_app_folder(session
  DEPS kelbo_engine_bridge kelbo_account kelbo_content kelbo_engine_bridge_core
       kelbo_platform_async kelbo_platform_files kelbo_platform_json Qt6::Core QCoro6::Core)
target_link_libraries(session_tests PRIVATE kelbo_local_service)
target_compile_definitions(session_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(session_tests local_service_world)
