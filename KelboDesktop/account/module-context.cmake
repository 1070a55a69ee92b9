# The client context record that REST requests and analytics records carry.
kelbo_app_library(kelbo_account_context DIR account LABEL account QT_FREE
  ONLY client_context
  DEPS kelbo_platform_json)
# The installation id over the settings file, apart from the Qt-free record.
kelbo_app_library(kelbo_account_installation DIR account LABEL account
  ONLY installation_id
  DEPS kelbo_account_context kelbo_platform_settings kelbo_platform_uuid Qt6::Core)
