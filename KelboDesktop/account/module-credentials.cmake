# The signed-in session's credentials: their record and rules, the holder
# with its shared refresh, the restore marker, the account records; and the
# secret-store vault, whose tests run on a session bus of their own with a
# real secret service.
include(${CMAKE_CURRENT_LIST_DIR}/../testing/session_bus.cmake)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

kelbo_app_library(kelbo_account_credentials DIR account LABEL account
  ONLY session_credentials credential_vault credential_restore_guard credential_session
       account_records
  DEPS kelbo_engine_bridge_core kelbo_platform_async kelbo_platform_files kelbo_platform_json Qt6::Core
       QCoro6::Core)

# Built by hand: its tests need the bus, so they are registered below
# rather than discovered.
add_library(kelbo_account_secret_service STATIC account/secret_service_vault.cpp)
target_link_libraries(kelbo_account_secret_service
  PUBLIC kelbo_account_credentials
  PRIVATE PkgConfig::KELBO_LIBSECRET)

add_executable(account_secret_service_tests account/secret_service_vault_test.cpp)
target_link_libraries(account_secret_service_tests PRIVATE
  kelbo_account_secret_service PkgConfig::KELBO_LIBSECRET GTest::gtest GTest::gtest_main Threads::Threads)
kelbo_session_bus_test(account.secret_service LABELS account
  COMMAND $<TARGET_FILE:account_secret_service_tests> --gtest_filter=-Locked*:NoSecretService*)
kelbo_session_bus_test(account.secret_service_locked LABELS account
  COMMAND $<TARGET_FILE:account_secret_service_tests> --gtest_filter=Locked*)
kelbo_session_bus_test(account.secret_service_no_secret_service NO_SECRET_SERVICE LABELS account
  COMMAND $<TARGET_FILE:account_secret_service_tests> --gtest_filter=NoSecretService*)

# The whole flow: the REST client over the real transport to the local
# service, the holder on the real secret store and restore marker.
if(TARGET kelbo_account_client AND TARGET kelbo_local_service)
  add_executable(account_credentials_flow_tests account/credential_session_flow_test.cpp)
  target_link_libraries(account_credentials_flow_tests PRIVATE
    kelbo_account_secret_service kelbo_account_client kelbo_account_transport kelbo_local_service
    kelbo_desktop_testing GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(account_credentials_flow_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(account_credentials_flow_tests local_service_world)
  kelbo_session_bus_test(account.credentials_flow LABELS account
    COMMAND $<TARGET_FILE:account_credentials_flow_tests>)
endif()
