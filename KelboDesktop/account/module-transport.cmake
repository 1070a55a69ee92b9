# The HTTPS transport of the REST client, on Qt Network.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)

kelbo_app_library(kelbo_account_transport DIR account LABEL account
  ONLY https_transport
  DEPS kelbo_engine_bridge_core kelbo_platform_async kelbo_platform_network Qt6::Network QCoro6::Core)

# Its tests run against the local service over real TLS, trusting the CA
# the service makes.
target_link_libraries(account_transport_tests PRIVATE kelbo_local_service kelbo_platform_network)
target_compile_definitions(account_transport_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(account_transport_tests local_service_world)
