# The services every server call and analytics event passes through. Its
# tests run against the local service.
kelbo_app_library(kelbo_startup_infrastructure DIR startup LABEL startup
  ONLY app_infrastructure
  DEPS kelbo_startup kelbo_account_provider kelbo_account_secret_service kelbo_account_transport
       kelbo_analytics_events kelbo_analytics_delivery kelbo_analytics_transport
       kelbo_analytics_identity kelbo_design kelbo_platform_network)
target_link_libraries(startup_infrastructure_tests PRIVATE kelbo_local_service)
target_compile_definitions(startup_infrastructure_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(startup_infrastructure_tests local_service_world)
