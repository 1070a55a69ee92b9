# The foundation every area shares: the build stamp, the configuration
# record, the launch options, the application's error and its small value
# types. It includes no other folder of the application.
kelbo_app_folder(app-base DEPS Qt6::Core)
target_sources(kelbo_app_base PRIVATE ${kelbo_stamp_header})
# The one object that differs between builds stamped differently.
set_source_files_properties(app-base/build_stamp.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(kelbo_app_base PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
add_dependencies(kelbo_app_base kelbo_resources)

# The launch options' tests build them from the build tree's configuration,
# read as start-up reads it.
target_link_libraries(app_base_tests PRIVATE kelbo_startup)
target_compile_definitions(app_base_tests PRIVATE KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
