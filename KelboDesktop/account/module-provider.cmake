# The account provider (browser sign-in with PKCE, restore, sign-out, the
# credential refresher) and the observable account session. The provider's
# tests run the real client, transport and credential holder against the
# local HTTPS service.
kelbo_app_library(kelbo_account_provider DIR account LABEL account
  ONLY desktop_account_provider account_session
  DEPS kelbo_account_client kelbo_account_credentials kelbo_account_browser kelbo_platform_uuid
       kelbo_platform_settings kelbo_design kelbo_app_base kelbo_platform_resources kelbo_platform_async Qt6::Core QCoro6::Core)
if(TARGET account_provider_tests)
  target_link_libraries(account_provider_tests PRIVATE kelbo_account_transport kelbo_local_service)
  target_compile_definitions(account_provider_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(account_provider_tests local_service_world)
endif()

# The whole flow on a private X display and a session bus with a secret
# service: the scripted browser on the service's sign-in page, the real
# forwarder through the build tree's desktop entry, the secret store. The
# LockedKeyring tests lock their keyring for good, so they run on one of
# their own.
include(${CMAKE_CURRENT_LIST_DIR}/../testing/session_bus.cmake)
if(TARGET kelbo_local_service AND TARGET kelbo_account_secret_service)
  add_executable(account_sign_in_flow_tests account/account_sign_in_flow_test.cpp)
  # glib's headers name members `signals`, which Qt's keyword macro in the
  # test programs' shared precompiled header (and a unit's, which takes it)
  # would rewrite.
  set_source_files_properties(account/account_sign_in_flow_test.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(account_sign_in_flow_tests PRIVATE
    kelbo_account_provider kelbo_account_secret_service kelbo_account_transport kelbo_local_service
    kelbo_desktop_testing PkgConfig::KELBO_LIBSECRET GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(account_sign_in_flow_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
    KELBO_SCRIPTED_BROWSER="$<TARGET_FILE:kelbo-scripted-browser>"
    KELBO_CALLBACK_ENTRY="${CMAKE_BINARY_DIR}/share/applications/kelbo-desktop-callback.desktop"
    KELBO_CALLBACK_REGISTER="${CMAKE_CURRENT_SOURCE_DIR}/platform/browser/register-handler.sh")
  add_dependencies(account_sign_in_flow_tests
    local_service_world kelbo-scripted-browser kelbo-desktop-callback)
  set(kelbo_under_xvfb sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/browser/run-under-xvfb.sh)
  kelbo_session_bus_test(account.sign_in_flow LABELS account
    COMMAND ${kelbo_under_xvfb} $<TARGET_FILE:account_sign_in_flow_tests>
            --gtest_filter=-LockedKeyring.*)
  kelbo_session_bus_test(account.sign_in_flow_locked LABELS account
    COMMAND ${kelbo_under_xvfb} $<TARGET_FILE:account_sign_in_flow_tests>
            --gtest_filter=LockedKeyring.*)
  set_tests_properties(account.sign_in_flow account.sign_in_flow_locked PROPERTIES
    TIMEOUT 180
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;${KELBO_NO_LEAK_CHECK_AT_EXIT}")
endif()
