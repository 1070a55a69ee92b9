# The records a pet's preferences and the workspace's layout are kept in.
kelbo_app_library(kelbo_companions_records DIR companions LABEL companions QT_FREE
  ONLY saved_preferences companion_layout
  DEPS kelbo_platform_json)
# The layout and sound-setting stores over the settings file.
kelbo_app_library(kelbo_companions_stores DIR companions LABEL companions
  ONLY companion_layout_store companion_audio_preference_store
  DEPS kelbo_companions_records kelbo_pet_settings
       kelbo_platform_settings Qt6::Core)
# The observable preferences of a pet and the application-wide defaults,
# and the size edits of either.
kelbo_app_library(kelbo_companions_preferences DIR companions LABEL companions
  ONLY companion_preferences pet_size_editor
  DEPS kelbo_companions_records kelbo_companions_phase kelbo_pet_settings
       kelbo_companions_size_editing kelbo_engine_bridge kelbo_platform_settings Qt6::Core)
# The retry back-off of a failed pet.
kelbo_app_library(kelbo_companions_recovery DIR companions LABEL companions
  ONLY companion_recovery
  DEPS kelbo_platform_async Qt6::Core QCoro6::Core)
# Network reachability for the pets, over the rtnetlink path monitor. Its
# test changes links and routes in a network namespace of its own.
kelbo_app_library(kelbo_companions_connectivity DIR companions LABEL companions QT_FREE
  ONLY network_connectivity
  DEPS kelbo_platform_path_monitor)
add_executable(companions_connectivity_namespace_tests
  companions/network_connectivity_namespace_test.cpp)
target_link_libraries(companions_connectivity_namespace_tests PRIVATE
  kelbo_companions_connectivity GTest::gtest GTest::gtest_main Threads::Threads)
add_test(NAME companions.connectivity_in_network_namespace
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/network/run-in-network-namespace.sh
          $<TARGET_FILE:companions_connectivity_namespace_tests>)
set_tests_properties(companions.connectivity_in_network_namespace PROPERTIES
  LABELS companions SKIP_RETURN_CODE 77)
# Whether pets should rest, from the system notifications. Tested with the
# source over mock D-Bus services (platform/system-events/module.cmake).
kelbo_app_library(kelbo_companions_system_activity DIR companions LABEL companions
  ONLY companion_system_activity
  DEPS kelbo_platform_system_events)
# The crash test of the layout store: a saver process killed mid-write.
add_executable(companion_layout_saver companions/companion_layout_saver_main.cpp)
target_link_libraries(companion_layout_saver PRIVATE kelbo_companions_stores)
add_executable(companions_layout_crash_tests companions/companion_layout_crash_test.cpp)
target_link_libraries(companions_layout_crash_tests PRIVATE
  kelbo_companions_stores kelbo_desktop_testing GTest::gtest Threads::Threads QCoro6::Core)
target_compile_definitions(companions_layout_crash_tests PRIVATE
  KELBO_LAYOUT_SAVER="$<TARGET_FILE:companion_layout_saver>")
add_dependencies(companions_layout_crash_tests companion_layout_saver)
kelbo_add_gtest(companions_layout_crash_tests
  PROPERTIES LABELS companions ENVIRONMENT QT_QPA_PLATFORM=offscreen)
