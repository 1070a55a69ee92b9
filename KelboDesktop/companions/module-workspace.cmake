# The workspace of the signed-in account's running pets, and the factory
# of each pet's instance. Its tests run the real desktop session and real
# instances against the local service's default world, with real pet
# windows on a private Xvfb display.
kelbo_app_library(kelbo_companions_workspace DIR companions LABEL workspace
  ONLY companion_workspace companion_factory
  DEPS kelbo_companions_instance kelbo_companions_stores kelbo_companions_connectivity
       kelbo_companions_system_activity kelbo_session kelbo_preparation
       kelbo_content kelbo_presentation_playback kelbo_presentation_window)

if(TARGET offline_seed AND COMMAND kelbo_controller_test)
  kelbo_controller_test(companions.workspace_under_xvfb companions_workspace_xvfb_tests
    SOURCES companions/companion_workspace_xvfb_test.cpp
    LINKS kelbo_companions_workspace kelbo_account kelbo_local_service)
  target_compile_definitions(companions_workspace_xvfb_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
    KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
  target_link_libraries(companions_workspace_xvfb_tests PRIVATE kelbo_companions_size_panel)
  add_dependencies(companions_workspace_xvfb_tests local_service_world kelbo_design_resources)
  set_tests_properties(companions.workspace_under_xvfb PROPERTIES LABELS "workspace;companions")
endif()

# The seeded random walk over the workspace, bounded; label stress. Its
# world has more pets than may run at once, so the walk meets refusals.
if(TARGET offline_seed AND COMMAND kelbo_controller_test)
  kelbo_controller_test(companions.workspace_stress_under_xvfb companions_workspace_stress_tests
    SOURCES companions/companion_workspace_stress_xvfb_test.cpp
    LINKS kelbo_companions_workspace kelbo_companions_size_panel kelbo_account
          kelbo_local_service)
  target_compile_definitions(companions_workspace_stress_tests PRIVATE
    KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/five-pet-world"
    KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
  add_dependencies(companions_workspace_stress_tests local_service_world
                   local_service_five_pet_world kelbo_design_resources)
  set_tests_properties(companions.workspace_stress_under_xvfb PROPERTIES LABELS stress)
  # The same walk over the real network observers, flapping a veth link in a
  # network namespace of its own, with the buses, the mock system services
  # and Xvfb started inside it. Skipped where no namespace can be made.
  add_test(NAME companions.workspace_stress_in_network_namespace_under_xvfb
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/network/run-in-network-namespace.sh
            sh ${KELBO_SESSION_BUS_SCRIPT} --no-secret-service
            sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
            sh ${KELBO_XVFB_SCRIPT} $<TARGET_FILE:companions_workspace_stress_tests>
            --gtest_filter=WorkspaceNetworkNamespaceStressTest.*)
  set_tests_properties(companions.workspace_stress_in_network_namespace_under_xvfb PROPERTIES
    LABELS stress SKIP_RETURN_CODE 77 TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KELBO_NETWORK_NAMESPACE=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/companions/controller_lsan.supp")
endif()
