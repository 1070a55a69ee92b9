# Analytics without Qt, so that its tests also run under ThreadSanitizer:
# the events and the service that turns them into engine-validated records
# for its providers (its tests run the real engine); the collector's item
# format, the outbox on disk, the provider that sends it and the
# connectivity it waits on.
kelbo_app_folder(analytics-core QT_FREE
  DEPS kelbo_request_records kelbo_engine_bridge_core kelbo_platform_async_core
       kelbo_platform_uuid kelbo_platform_json kelbo_platform_path_monitor)
