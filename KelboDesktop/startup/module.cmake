# The composition root: the process entry that reads and proves the
# configuration and decides the launch, the composition of every long-lived
# service with the infrastructure every server call and analytics event
# passes through, the controller that wires them at launch, the staged
# termination every quit goes through, the one-time takeover of the earlier
# application's library and keys, and the windowing: the menus, the tray
# icon, the main window and the update restart recovery. The program
# (KelboDesktop/CMakeLists.txt) links it.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus Test)
kelbo_app_folder(startup
  DEPS kelbo_app_base kelbo_platform_resources kelbo_platform_async kelbo_platform_json
       kelbo_platform_settings kelbo_platform_network kelbo_platform_update kelbo_platform_browser
       kelbo_request_records kelbo_account kelbo_analytics_core kelbo_analytics kelbo_session
       kelbo_content kelbo_companions kelbo_presentation kelbo_platform_gl
       kelbo_update kelbo_main_window kelbo_works
       kelbo_design Qt6::Widgets Qt6::DBus nlohmann_json::nlohmann_json)

# The tests run the built program as a child process, from a copy beside
# resource folders of their own; build the services over the real engine
# and the local service, in a private data folder; hold the legacy library
# open in a child through the engine; and check that the offline seed is
# real content: a runtime opened through the engine's C interface installs
# it, and FFmpeg decodes every clip.
add_executable(legacy_library_holder startup/legacy_library_holder_main.cpp)
target_link_libraries(legacy_library_holder PRIVATE kelbo)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_SEED_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
target_link_libraries(startup_tests PRIVATE
  kelbo_platform_browser_channel kelbo_local_service kelbo PkgConfig::KELBO_SEED_FFMPEG Qt6::Test)
target_compile_definitions(startup_tests PRIVATE
  KELBO_APP_PROGRAM="$<TARGET_FILE:KelboDesktop>"
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world"
  KELBO_LEGACY_LIBRARY_HOLDER="$<TARGET_FILE:legacy_library_holder>")
add_dependencies(startup_tests KelboDesktop legacy_library_holder local_service_world offline_seed
  kelbo_design_resources)

# The legacy name owned on a session bus of the tests' own.
include(${CMAKE_CURRENT_SOURCE_DIR}/testing/session_bus.cmake)
kelbo_session_bus_test(startup.legacy_name_on_session_bus NO_SECRET_SERVICE
  LABELS startup
  COMMAND $<TARGET_FILE:startup_tests> --gtest_filter=LegacyOnSessionBus.*)

# As processes on displays of their own: `make run` on a machine without a
# display, the program under Xvfb reaching its main loop and ending cleanly
# on SIGTERM; a failed start's line, alert and status; a second start
# handing over and SIGTERM ending the first.
add_test(NAME startup.main_loop_under_xvfb
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/startup/main_loop_under_xvfb_test.sh
          $<TARGET_FILE:KelboDesktop>)
add_test(NAME startup.startup_failure_under_xvfb
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/startup/startup_failure_under_xvfb_test.sh
          $<TARGET_FILE:KelboDesktop> ${KELBO_RESOURCE_DIR} $<TARGET_FILE:legacy_library_holder>
          ${CMAKE_CURRENT_BINARY_DIR}/composition-screenshots)
add_test(NAME startup.reopen_and_quit_under_xvfb
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/startup/reopen_and_quit_under_xvfb_test.sh
          $<TARGET_FILE:KelboDesktop>)
set_tests_properties(startup.main_loop_under_xvfb PROPERTIES
  LABELS startup SKIP_RETURN_CODE 77
  ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})
set_tests_properties(startup.startup_failure_under_xvfb startup.reopen_and_quit_under_xvfb
  PROPERTIES LABELS startup SKIP_RETURN_CODE 77 TIMEOUT 120
  ENVIRONMENT ${KELBO_NO_LEAK_CHECK_AT_EXIT})

# The windowing on a private X display over the program's composed
# services and the local service, part of it under a real window manager.
add_executable(startup_windowing_xvfb_tests startup/app_windowing_xvfb_test.cpp)
target_link_libraries(startup_windowing_xvfb_tests PRIVATE
  kelbo_startup kelbo_local_service kelbo_window_manager_testing GTest::gtest Threads::Threads
  Qt6::Test)
target_compile_definitions(startup_windowing_xvfb_tests PRIVATE
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
  KELBO_SCREENSHOTS="${CMAKE_CURRENT_BINARY_DIR}/windowing-screenshots"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(startup_windowing_xvfb_tests local_service_world kelbo_design_resources)
# Half a minute alone, it took nearly five on a machine giving it a tenth
# of a CPU: the limit only ends a run that hangs.
kelbo_xvfb_test(startup.windowing_under_xvfb startup_windowing_xvfb_tests
  LABELS startup TIMEOUT 600)

# The process's end while a stream plays, against a private sound server.
add_test(NAME startup.process_end_with_sound
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-pulseaudio.sh
          $<TARGET_FILE:startup_tests> --gtest_filter=ProcessEnd.*)
set_tests_properties(startup.process_end_with_sound PROPERTIES
  LABELS startup SKIP_RETURN_CODE 77 ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The whole application under Xvfb, on a session bus with an unlocked
# keyring and mock system services, against the local service's world.
add_executable(startup_app_launch_xvfb_tests startup/app_launch_xvfb_test.cpp)
target_link_libraries(startup_app_launch_xvfb_tests PRIVATE kelbo_startup
  kelbo_account kelbo_local_service kelbo_desktop_testing kelbo_window_manager_testing
  GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(startup_app_launch_xvfb_tests PRIVATE
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}"
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(startup_app_launch_xvfb_tests local_service_world offline_seed
  kelbo_render_resources)
kelbo_session_bus_test(startup.app_launch_under_xvfb LABELS startup
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/platform/system-events/with-mock-system-bus.sh
          sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-pulseaudio.sh
          sh ${KELBO_XVFB_SCRIPT} $<TARGET_FILE:startup_app_launch_xvfb_tests>
  ENVIRONMENT LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/companions/controller_lsan.supp)
set_tests_properties(startup.app_launch_under_xvfb PROPERTIES TIMEOUT 300)

# The OpenGL driver loaded on the utility pool while the program starts.
add_executable(startup_gl_driver_ahead_xvfb_tests startup/gl_driver_ahead_xvfb_test.cpp)
target_link_libraries(startup_gl_driver_ahead_xvfb_tests PRIVATE kelbo_startup
  kelbo_desktop_testing GTest::gtest ${CMAKE_DL_LIBS})
kelbo_xvfb_test(startup.gl_driver_ahead_under_xvfb startup_gl_driver_ahead_xvfb_tests
  LABELS startup TIMEOUT 60)

# The signed-in shell in the main window at its opening size on a private X
# display, with a screenshot left in the build folder.
add_executable(startup_shell_xvfb_tests startup/app_shell_xvfb_test.cpp)
target_link_libraries(startup_shell_xvfb_tests PRIVATE
  kelbo_startup kelbo_desktop_testing GTest::gtest Threads::Threads Qt6::Test)
target_compile_definitions(startup_shell_xvfb_tests PRIVATE
  KELBO_RESOURCES="${KELBO_RESOURCE_DIR}")
add_dependencies(startup_shell_xvfb_tests kelbo_design_resources)
kelbo_xvfb_test(startup.shell_under_xvfb startup_shell_xvfb_tests
  LABELS startup main-window TIMEOUT 120)

# The benchmark of the main window's first opening, among the others that
# `make bench` runs.
if(KELBO_BENCH)
  add_executable(main_window_bench ${PROJECT_SOURCE_DIR}/bench/main_window_bench.cpp)
  target_link_libraries(main_window_bench PRIVATE kelbo_startup)
  target_include_directories(main_window_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_compile_definitions(main_window_bench PRIVATE KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
  add_dependencies(main_window_bench kelbo_design_resources)
  set_target_properties(main_window_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
