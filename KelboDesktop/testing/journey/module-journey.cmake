# The end-to-end journey: one user's whole flow through the installed
# development build, on a desktop of its own (Xvfb, a private session bus
# with an unlocked keyring, a private PulseAudio), against the local service
# run inside the test. Only a development build can take it: the release
# build trusts only the system's certificates and has its updates off.
if(NOT KELBO_DEVELOPMENT_ORIGIN OR NOT TARGET kelbo_local_service
   OR NOT TARGET kelbo-scripted-browser)
  return()
endif()

file(GLOB kelbo_journey_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/testing/journey/*.cpp)
add_executable(journey_tests ${kelbo_journey_sources})
# Its steps' files are one script told in parts, each with helpers of the
# same names for its own part: compiled file by file.
set_target_properties(journey_tests PROPERTIES UNITY_BUILD OFF)
target_include_directories(journey_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(journey_tests PRIVATE
  kelbo_local_service Qt6::Widgets GTest::gtest Threads::Threads)
# The restart step checks the program's SQLite files whole.
find_package(SQLite3 REQUIRED)
target_link_libraries(journey_tests PRIVATE SQLite::SQLite3)
get_filename_component(kelbo_journey_service_state ${KELBO_DEVELOPMENT_CA} DIRECTORY)
target_compile_definitions(journey_tests PRIVATE
  KELBO_JOURNEY_ORIGIN="${KELBO_DEVELOPMENT_ORIGIN}"
  KELBO_JOURNEY_BUILD="${CMAKE_BINARY_DIR}"
  KELBO_JOURNEY_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_JOURNEY_SERVICE_STATE="${kelbo_journey_service_state}"
  KELBO_JOURNEY_ARTIFACTS="${CMAKE_BINARY_DIR}/journey"
  KELBO_JOURNEY_CMAKE="${CMAKE_COMMAND}"
  KELBO_SCRIPTED_BROWSER="$<TARGET_FILE:kelbo-scripted-browser>"
  KELBO_CALLBACK_REGISTER="${KELBO_CALLBACK_REGISTER}")
# Building the test builds everything its install holds.
add_dependencies(journey_tests KelboDesktop kelbo-desktop-callback kelbo-scripted-browser
  kelbo-update-installer local_service_world)
if(TARGET offline_seed)
  add_dependencies(journey_tests offline_seed)
endif()

# One test: the steps run in order, each on what the one before left, so
# the first failure ends the run. The private network comes first, so that
# everything else shares it and a step can take it away from the program.
# In a sanitized build the programs it starts keep AddressSanitizer's checks
# but not the leak check at exit, as the other tests of real windows do.
set(kelbo_journey_testing ${CMAKE_CURRENT_SOURCE_DIR}/testing)
add_test(NAME e2e.journey
  COMMAND sh ${kelbo_journey_testing}/journey/fault_private_network.sh
          sh ${kelbo_journey_testing}/with-session-bus.sh --secret-service
          sh ${kelbo_journey_testing}/with-pulseaudio.sh
          $<TARGET_FILE:journey_tests> --gtest_fail_fast)
set_tests_properties(e2e.journey PROPERTIES
  LABELS "e2e;slow" SKIP_RETURN_CODE 77 TIMEOUT 900 RUN_SERIAL TRUE
  ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})
