# The engine bridge's core without Qt: the table of the engine's C interface,
# the stateless call and the client foundation's contract, so that Qt-free
# services can reach the engine and run under ThreadSanitizer. Their tests
# use the Qt parts of the bridge and stay in its test program.
add_library(kelbo_engine_bridge_core STATIC)
foreach(concept IN ITEMS engine_api stateless_call foundation_contract)
  target_sources(kelbo_engine_bridge_core PRIVATE engine-bridge/${concept}.cpp)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/engine-bridge/${concept}_test.cpp)
    target_sources(engine_bridge_tests PRIVATE engine-bridge/${concept}_test.cpp)
  endif()
endforeach()
target_include_directories(kelbo_engine_bridge_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelbo_engine_bridge_core PUBLIC
  kelbo kelbo_platform_json kelbo_engine_bridge_records)

# Analytics events and the service that turns them into engine-validated
# records for its providers; free of Qt, so their tests run under
# ThreadSanitizer. They run the real engine.
kelbo_app_library(kelbo_analytics_events DIR analytics LABEL analytics QT_FREE
  ONLY analytics_event analytics_service
  DEPS kelbo_account_context kelbo_engine_bridge_core kelbo_platform_async_core
       kelbo_platform_uuid kelbo_platform_json)

# The time-zone id the context carries, with the installation id it also
# carries.
kelbo_app_library(kelbo_analytics_identity DIR analytics LABEL analytics
  ONLY time_zone
  DEPS kelbo_account_installation Qt6::Core)

# The usage meter of a running pet, on the GUI thread.
kelbo_app_library(kelbo_analytics_usage DIR analytics LABEL analytics
  ONLY companion_usage
  DEPS kelbo_analytics_events kelbo_platform_async kelbo_platform_uuid Qt6::Core QCoro6::Core)

# The analytics counterparts of the account's and the update's values, for
# whoever reports them (the update's values are Qt's).
kelbo_app_library(kelbo_analytics_values DIR analytics LABEL analytics
  ONLY event_values
  DEPS kelbo_analytics_events kelbo_account_credentials kelbo_update_state)
