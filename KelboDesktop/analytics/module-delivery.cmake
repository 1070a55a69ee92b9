# Analytics delivery: the collector's item format, the outbox on disk and the
# provider that sends it, free of Qt so their tests also run under
# ThreadSanitizer; and the collector's HTTPS transport over Qt Network.
kelbo_app_library(kelbo_analytics_delivery DIR analytics LABEL analytics QT_FREE
  ONLY datafinder_encoding outbox_files segment_scanner analytics_outbox datafinder_provider
       collector_connectivity
  DEPS kelbo_analytics_events kelbo_platform_async_core kelbo_platform_json kelbo_platform_uuid
       kelbo_platform_path_monitor)

# The collector's HTTPS transport on a network thread of its own. Its tests
# run against the local service's collector over real TLS.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
kelbo_app_library(kelbo_analytics_transport DIR analytics LABEL analytics
  ONLY collector_transport datafinder_delivery
  DEPS kelbo_platform_network Qt6::Network)
target_link_libraries(analytics_transport_tests PRIVATE kelbo_local_service
  kelbo_analytics_delivery)
target_compile_definitions(analytics_transport_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(analytics_transport_tests local_service_world)

# The crash test: a helper process running the real provider and transport
# is killed at every step boundary of its file operations and at random
# instants, then restarted on the same outbox. It forks many children, so
# it stays out of the sanitizer passes (label slow).
add_executable(kelbo-delivery-crash-helper analytics/delivery_crash_helper_main.cpp)
target_link_libraries(kelbo-delivery-crash-helper PRIVATE
  kelbo_analytics_delivery kelbo_analytics_transport Qt6::Core)
add_executable(analytics_delivery_crash_tests analytics/delivery_crash_test.cpp)
target_link_libraries(analytics_delivery_crash_tests PRIVATE
  kelbo_analytics_delivery kelbo_local_service GTest::gtest GTest::gtest_main Threads::Threads)
target_compile_definitions(analytics_delivery_crash_tests PRIVATE
  KELBO_DELIVERY_CRASH_HELPER="$<TARGET_FILE:kelbo-delivery-crash-helper>"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(analytics_delivery_crash_tests kelbo-delivery-crash-helper local_service_world)
add_test(NAME analytics.delivery_survives_kills COMMAND analytics_delivery_crash_tests)
set_tests_properties(analytics.delivery_survives_kills PROPERTIES LABELS "analytics;slow")
