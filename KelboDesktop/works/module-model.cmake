# The works page's model: the records of the works endpoints, their client,
# the pager of one list and the session that owns the pagers and the open
# preview. The client's tests run over real HTTPS against the local service.
kelbo_app_library(kelbo_works_model DIR works LABEL works
  ONLY works_records works_api works_pager works_session
  DEPS kelbo_account_client kelbo_account_credentials kelbo_engine_bridge_records kelbo_design
       kelbo_platform_async kelbo_platform_json Qt6::Core QCoro6::Core)
target_link_libraries(works_model_tests PRIVATE kelbo_account_transport kelbo_local_service)
target_compile_definitions(works_model_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(works_model_tests local_service_world)
