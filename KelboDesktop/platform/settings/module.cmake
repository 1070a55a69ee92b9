# The settings file of the application's preferences.
kelbo_app_folder(platform/settings DEPS kelbo_platform_async_core kelbo_platform_files Qt6::Core)
