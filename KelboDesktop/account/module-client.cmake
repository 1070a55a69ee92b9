# The REST client and its endpoints. Its tests run the real engine, and the
# wire tests the real transport against the local HTTPS service.
kelbo_app_library(kelbo_account_client DIR account LABEL account
  ONLY api_client api_client_wire api_endpoint
  DEPS kelbo_engine_bridge kelbo_account_context kelbo_engine_bridge_core kelbo_platform_async
       kelbo_platform_json Qt6::Core QCoro6::Core)
target_link_libraries(account_client_tests PRIVATE kelbo_account_transport kelbo_local_service)
target_compile_definitions(account_client_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(account_client_tests local_service_world)
