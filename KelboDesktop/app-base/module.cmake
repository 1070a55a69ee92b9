# The foundation every area shares: the build stamp, the configuration
# record, the launch options, the application's error and its small value
# types. It includes no other folder of the application.
kelbo_app_folder(app-base DEPS Qt6::Core)
target_sources(kelbo_app_base PRIVATE ${kelbo_stamp_header})
# The one object that differs between builds stamped differently.
set_source_files_properties(app-base/build_stamp.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(kelbo_app_base PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
add_dependencies(kelbo_app_base kelbo_resources)
