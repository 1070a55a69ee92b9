# The account: the REST client and its endpoints over the HTTPS transport on
# Qt Network; sign-in through the system browser (the driver of one browser
# session at a time and the broker that shares it among clients); the
# signed-in session's credentials (their record and rules, the holder with
# its shared refresh, the restore marker, the account records) and the
# secret-store vault; the installation id over the settings file; and the
# account provider (browser sign-in with PKCE, restore, sign-out, the
# credential refresher) with the observable account session. The tests run
# the real engine, client, transport and credential holder against the
# local HTTPS service over real TLS, trusting the CA the service makes.
include(${CMAKE_CURRENT_LIST_DIR}/../testing/session_bus.cmake)
find_package(Qt6 6.4 REQUIRED COMPONENTS Network Gui Widgets)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
kelbo_app_folder(account
  DEPS kelbo_request_records kelbo_engine_bridge kelbo_engine_bridge_core kelbo_app_base
       kelbo_platform_resources kelbo_platform_async kelbo_platform_files kelbo_platform_json
       kelbo_platform_network kelbo_platform_path_monitor kelbo_platform_settings
       kelbo_platform_uuid kelbo_platform_browser
       Qt6::Widgets Qt6::Network QCoro6::Core)
target_link_libraries(kelbo_account PRIVATE PkgConfig::KELBO_LIBSECRET)
# glib's headers name members `signals`, which Qt's keyword macro, defined
# by the unit's other sources before them, would rewrite.
set_source_files_properties(account/secret_service_vault.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(account_tests PRIVATE kelbo_local_service)
target_compile_definitions(account_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(account_tests local_service_world)

# The secret-store vault on a session bus of its own with a real secret
# service, one locked, and one without it.
add_executable(account_secret_service_tests account/secret_service_vault_bus_test.cpp)
target_link_libraries(account_secret_service_tests PRIVATE
  kelbo_account PkgConfig::KELBO_LIBSECRET GTest::gtest GTest::gtest_main Threads::Threads)
kelbo_session_bus_test(account.secret_service LABELS account
  COMMAND $<TARGET_FILE:account_secret_service_tests> --gtest_filter=-Locked*:NoSecretService*)
kelbo_session_bus_test(account.secret_service_locked LABELS account
  COMMAND $<TARGET_FILE:account_secret_service_tests> --gtest_filter=Locked*)
kelbo_session_bus_test(account.secret_service_no_secret_service NO_SECRET_SERVICE LABELS account
  COMMAND $<TARGET_FILE:account_secret_service_tests> --gtest_filter=NoSecretService*)

# The credentials' whole flow: the REST client over the real transport to
# the local service, the holder on the real secret store and restore marker.
if(TARGET kelbo_local_service)
  add_executable(account_credentials_flow_tests account/credential_session_flow_test.cpp)
  # glib's headers name members `signals`, which Qt's keyword macro in the
  # shared precompiled header would rewrite.
  set_source_files_properties(account/credential_session_flow_test.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(account_credentials_flow_tests PRIVATE
    kelbo_account kelbo_local_service kelbo_desktop_testing PkgConfig::KELBO_LIBSECRET
    GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(account_credentials_flow_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(account_credentials_flow_tests local_service_world)
  kelbo_session_bus_test(account.credentials_flow LABELS account
    COMMAND $<TARGET_FILE:account_credentials_flow_tests>)
  # The same flow with the keyring's files on a small volume of their own,
  # in a mount namespace of the test's own (skipped where none can be made).
  function(kelbo_keyring_volume_test name filter environment)
    add_test(NAME ${name}
      COMMAND sh -c "unshare -rm true 2>/dev/null || exit 77; exec unshare -rm \"$@\"" sh
              sh ${KELBO_SESSION_BUS_SCRIPT} --secret-service
              $<TARGET_FILE:account_credentials_flow_tests> --gtest_filter=${filter})
    set_tests_properties(${name} PROPERTIES
      LABELS account SKIP_RETURN_CODE 77
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KELBO_KEYRING_VOLUME=1m;${environment}")
  endfunction()
  kelbo_keyring_volume_test(account.credentials_flow_keyring_volume *KeyringCannotStore* "")
  # A new user's: the volume full before the keyring starts, so that the
  # keyring has no login collection.
  kelbo_keyring_volume_test(account.credentials_flow_keyring_volume_full *KeyringNeverMade*
    KELBO_KEYRING_VOLUME_FULL=1)
endif()

# The sign-in's whole flow on a private X display and a session bus with a
# secret service: the scripted browser on the service's sign-in page, the
# real forwarder through the build tree's desktop entry, the secret store.
# The LockedKeyring tests lock their keyring for good, so they run on one
# of their own.
if(TARGET kelbo_local_service)
  add_executable(account_sign_in_flow_tests account/account_sign_in_flow_test.cpp)
  # glib's headers name members `signals`, which Qt's keyword macro in the
  # test programs' shared precompiled header (and a unit's, which takes it)
  # would rewrite.
  set_source_files_properties(account/account_sign_in_flow_test.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(account_sign_in_flow_tests PRIVATE
    kelbo_account kelbo_local_service kelbo_desktop_testing PkgConfig::KELBO_LIBSECRET
    GTest::gtest GTest::gmock Threads::Threads)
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

# The system browser's whole flow on a private X display, driven by the
# account's browser authorization: the desktop opens the scripted browser
# for https, which follows a test page to the callback, and the build tree's
# desktop entry (platform/browser-channel) starts the real forwarder.
if(TARGET kelbo-scripted-browser AND TARGET kelbo_local_service)
  add_executable(account_browser_flow_tests account/system_browser_flow_test.cpp)
  target_link_libraries(account_browser_flow_tests PRIVATE
    kelbo_account kelbo_platform_browser kelbo_local_service kelbo_desktop_testing
    QCoro6::Core GTest::gtest Threads::Threads)
  target_compile_definitions(account_browser_flow_tests PRIVATE
    KELBO_CALLBACK_ENTRY="${CMAKE_BINARY_DIR}/share/applications/kelbo-desktop-callback.desktop"
    KELBO_CALLBACK_REGISTER="${CMAKE_CURRENT_SOURCE_DIR}/platform/browser/register-handler.sh"
    KELBO_SCRIPTED_BROWSER="$<TARGET_FILE:kelbo-scripted-browser>")
  add_dependencies(account_browser_flow_tests kelbo-desktop-callback kelbo-scripted-browser)
  add_test(NAME account.browser_flow
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/browser/run-under-xvfb.sh
            $<TARGET_FILE:account_browser_flow_tests>)
  set_tests_properties(account.browser_flow PROPERTIES
    LABELS "account;platform" SKIP_RETURN_CODE 77 TIMEOUT 120
    ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})
endif()

# The transport across a link that is cut and restored: the local service
# behind an HTTP/2 front in a second network namespace at the far end of a
# veth, in a network namespace of the test's own.
if(TARGET kelbo_local_service)
  add_executable(account_transport_path_namespace_tests
    account/https_transport_path_namespace_test.cpp)
  target_link_libraries(account_transport_path_namespace_tests PRIVATE
    kelbo_account kelbo_local_service kelbo_platform_path_monitor kelbo_desktop_testing
    GTest::gtest Threads::Threads)
  target_compile_definitions(account_transport_path_namespace_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
  add_dependencies(account_transport_path_namespace_tests local_service_world)
  add_test(NAME account.transport_path_in_network_namespace
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/network/run-in-network-namespace.sh
            $<TARGET_FILE:account_transport_path_namespace_tests>)
  set_tests_properties(account.transport_path_in_network_namespace PROPERTIES
    LABELS account SKIP_RETURN_CODE 77 ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    # It times the first load after the link returns; alone, as the
    # program runs.
    RUN_SERIAL TRUE)
endif()
