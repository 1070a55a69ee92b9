# The companion sound setting and the interface of its store.
kelbo_app_library(kelbo_companions_audio DIR companions LABEL companions QT_FREE
  ONLY companion_audio_preferences
  DEPS kelbo_platform_json)
