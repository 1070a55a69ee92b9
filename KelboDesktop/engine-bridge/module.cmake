# The engine bridge: runtime sessions, the planner's and the desktop
# reducer's calls, the shared content library, and the records they read
# (runtime messages, manifests, resource leases), over the engine's shared
# library. Its tests run the real engine on the offline seed of the build
# tree.
kelbo_app_folder(engine-bridge
  DEPS kelbo_engine_bridge_core kelbo kelbo_platform_async kelbo_platform_async_core
       kelbo_platform_json kelbo_platform_files kelbo_app_base QCoro6::Core)
target_compile_definitions(engine_bridge_tests PRIVATE
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
if(TARGET offline_seed)
  add_dependencies(engine_bridge_tests offline_seed)
endif()
