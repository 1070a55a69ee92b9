# What every HTTPS client of the program shares: its TLS configuration.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)

kelbo_app_library(kelbo_platform_network DIR platform/network LABEL platform
  ONLY tls_configuration
  DEPS Qt6::Network)

# What every HTTPS client builds on, without the TLS configuration: the shared
# request policy and a thread of its own for the network manager.
kelbo_app_library(kelbo_platform_network_base DIR platform/network LABEL platform
  ONLY request_policy network_thread
  DEPS Qt6::Network)

# The path monitor over rtnetlink, free of Qt. Its test changes links and
# routes, so it runs in a network namespace of its own through the helper
# script (skipped where none can be made); other tests may use the script.
kelbo_app_library(kelbo_platform_path_monitor DIR platform/network LABEL platform QT_FREE
  ONLY path_monitor
  DEPS Threads::Threads)
set(KELBO_NETWORK_NAMESPACE_RUNNER
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/network/run-in-network-namespace.sh)
add_executable(platform_path_monitor_namespace_tests platform/network/path_monitor_namespace_test.cpp)
target_link_libraries(platform_path_monitor_namespace_tests PRIVATE
  kelbo_platform_path_monitor GTest::gtest GTest::gtest_main Threads::Threads)
add_test(NAME platform.path_monitor_in_network_namespace
  COMMAND sh ${KELBO_NETWORK_NAMESPACE_RUNNER} $<TARGET_FILE:platform_path_monitor_namespace_tests>)
set_tests_properties(platform.path_monitor_in_network_namespace PROPERTIES
  LABELS "platform;analytics" SKIP_RETURN_CODE 77)
