# The companion sound setting and the interface of its store.
kelbo_app_library(kelbo_pet_settings_audio DIR pet-settings LABEL pet-settings QT_FREE
  ONLY companion_audio_preferences
  DEPS kelbo_platform_json)
