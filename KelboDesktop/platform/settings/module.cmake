# The settings file of the application's preferences.
kelbo_app_library(kelbo_platform_settings DIR platform/settings LABEL platform
  DEPS kelbo_platform_async_core kelbo_platform_files Qt6::Core)
