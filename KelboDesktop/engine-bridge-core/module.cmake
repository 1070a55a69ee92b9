# The engine bridge's core without Qt: the table of the engine's C interface,
# the stateless call, the client foundation's contract, the program's error
# and the sound facts of a clip, so that Qt-free code (the analytics service,
# which runs under ThreadSanitizer, and the content records) can reach the
# engine. Its tests set the stateless wrappers of engine-bridge/ side by
# side, so they link it and run on Qt's test main.
kelbo_app_folder(engine-bridge-core DEPS kelbo kelbo_platform_json)
target_link_libraries(engine_bridge_core_tests PRIVATE kelbo_engine_bridge)
