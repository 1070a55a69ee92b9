# The desktop session: the signed-in account's desktop state with its
# reducer calls and effects, the pet list, the settings sync, and the state
# file per account. Its tests run the real engine and the REST client over
# real HTTPS against the local service.
kelbo_app_library(kelbo_desktop_session DIR session LABEL session
  ONLY desktop_app_session file_desktop_state_store
  DEPS kelbo_engine_bridge kelbo_account_client kelbo_account_credentials kelbo_content_state
       kelbo_engine_bridge_core kelbo_platform_async kelbo_platform_files kelbo_platform_json Qt6::Core
       QCoro6::Core)
target_link_libraries(desktop_session_tests PRIVATE kelbo_account_transport kelbo_local_service)
target_compile_definitions(desktop_session_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(desktop_session_tests local_service_world)
