# The path monitor over rtnetlink, free of Qt (a folder apart, so that its
# users can run under ThreadSanitizer). Its test changes links and routes,
# so it runs in a network namespace of its own through platform/network's
# helper script.
kelbo_app_folder(platform/path-monitor QT_FREE DEPS Threads::Threads)
add_executable(platform_path_monitor_namespace_tests
  platform/path-monitor/path_monitor_namespace_test.cpp)
target_link_libraries(platform_path_monitor_namespace_tests PRIVATE
  kelbo_platform_path_monitor GTest::gtest GTest::gtest_main Threads::Threads)
add_test(NAME platform.path_monitor_in_network_namespace
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/network/run-in-network-namespace.sh
          $<TARGET_FILE:platform_path_monitor_namespace_tests>)
set_tests_properties(platform.path_monitor_in_network_namespace PROPERTIES
  LABELS "platform;analytics" SKIP_RETURN_CODE 77)
