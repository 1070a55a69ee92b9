# The engine bridge's core without Qt: the table of the engine's C interface,
# the stateless call, the client foundation's contract, the program's error
# and the sound facts of a clip, so that Qt-free code (the analytics service,
# which runs under ThreadSanitizer, and the content records) can reach the
# engine.
kelbo_app_folder(engine-bridge-core QT_FREE DEPS kelbo kelbo_platform_json)
