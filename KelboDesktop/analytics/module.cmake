# Analytics on Qt, over its Qt-free core (analytics-core/): the collector's
# HTTPS transport on a network thread of its own; the time-zone id the
# context carries; the usage meter of a running pet, on the GUI thread; and
# the analytics counterparts of the account's and the update's values, for
# whoever reports them. The transport's tests run against the local
# service's collector over real TLS.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
kelbo_app_folder(analytics
  DEPS kelbo_analytics_core kelbo_account kelbo_update kelbo_platform_network
       kelbo_platform_async kelbo_platform_uuid Qt6::Network QCoro6::Core)
target_link_libraries(analytics_tests PRIVATE kelbo_local_service)
target_compile_definitions(analytics_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(analytics_tests local_service_world)

# The crash test: a helper process running the real provider and transport
# is killed at every step boundary of its file operations and at random
# instants, then restarted on the same outbox. It forks many children, so
# it stays out of the sanitizer passes (label slow).
add_executable(kelbo-delivery-crash-helper analytics/delivery_crash_helper_main.cpp)
target_link_libraries(kelbo-delivery-crash-helper PRIVATE kelbo_analytics Qt6::Core)
add_executable(analytics_delivery_crash_tests analytics/delivery_crash_test.cpp)
target_link_libraries(analytics_delivery_crash_tests PRIVATE
  kelbo_analytics_core kelbo_local_service GTest::gtest GTest::gtest_main Threads::Threads)
target_compile_definitions(analytics_delivery_crash_tests PRIVATE
  KELBO_DELIVERY_CRASH_HELPER="$<TARGET_FILE:kelbo-delivery-crash-helper>"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(analytics_delivery_crash_tests kelbo-delivery-crash-helper local_service_world)
add_test(NAME analytics.delivery_survives_kills COMMAND analytics_delivery_crash_tests)
set_tests_properties(analytics.delivery_survives_kills PROPERTIES LABELS "analytics;slow")
