# The application's JSON layer for records that cross the engine or the
# server.
kelbo_app_folder(platform/json QT_FREE DEPS nlohmann_json::nlohmann_json)
