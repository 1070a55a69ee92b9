# The one-time takeover of the earlier application's library and keys. Its
# tests hold the legacy library open in a child through the engine, and own
# the legacy name on a session bus of their own.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
kelbo_app_library(kelbo_startup_legacy DIR startup LABEL startup
  ONLY legacy_installation_migration
  DEPS kelbo_startup kelbo_platform_settings Qt6::DBus)
add_executable(legacy_library_holder startup/legacy_library_holder_main.cpp)
target_link_libraries(legacy_library_holder PRIVATE kelbo)
target_compile_definitions(startup_legacy_tests PRIVATE
  KELBO_LEGACY_LIBRARY_HOLDER="$<TARGET_FILE:legacy_library_holder>")
add_dependencies(startup_legacy_tests legacy_library_holder)
include(${CMAKE_CURRENT_SOURCE_DIR}/testing/session_bus.cmake)
kelbo_session_bus_test(startup.legacy_name_on_session_bus NO_SECRET_SERVICE
  LABELS startup
  COMMAND $<TARGET_FILE:startup_legacy_tests> --gtest_filter=LegacyOnSessionBus.*)
