# The client context record that REST requests and analytics records carry.
kelbo_app_library(kelbo_analytics_context DIR analytics LABEL analytics QT_FREE
  ONLY client_context
  DEPS kelbo_platform_json)
