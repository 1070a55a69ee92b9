# Analytics events and the service that turns them into engine-validated
# records for its providers; free of Qt, so their tests run under
# ThreadSanitizer. They run the real engine.
kelbo_app_library(kelbo_analytics_events DIR analytics LABEL analytics QT_FREE
  ONLY analytics_event analytics_service
  DEPS kelbo_account_context kelbo_engine_bridge_core kelbo_platform_async_core
       kelbo_platform_uuid kelbo_platform_json)

# The time-zone id the context carries, with the installation id it also
# carries.
kelbo_app_library(kelbo_analytics_identity DIR analytics LABEL analytics
  ONLY time_zone
  DEPS kelbo_account_installation Qt6::Core)

# The usage meter of a running pet, on the GUI thread.
kelbo_app_library(kelbo_analytics_usage DIR analytics LABEL analytics
  ONLY companion_usage
  DEPS kelbo_analytics_events kelbo_platform_async kelbo_platform_uuid Qt6::Core QCoro6::Core)

# The analytics counterparts of the account's and the update's values, for
# whoever reports them (the update's values are Qt's).
kelbo_app_library(kelbo_analytics_values DIR analytics LABEL analytics
  ONLY event_values
  DEPS kelbo_analytics_events kelbo_account_credentials kelbo_update_state)
