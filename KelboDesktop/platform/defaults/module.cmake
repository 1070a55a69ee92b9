# The user-defaults store of the application's preferences.
kelbo_app_library(kelbo_platform_defaults DIR platform/defaults LABEL platform
  DEPS kelbo_platform_async_core kelbo_platform_files Qt6::Core)
