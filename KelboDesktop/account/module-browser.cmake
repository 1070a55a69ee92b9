# Sign-in through the system browser: the driver of one browser session at a
# time and the broker that shares it among clients.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network Gui Widgets)

kelbo_app_library(kelbo_account_browser DIR account LABEL account
  ONLY browser_authorization browser_authorization_broker
  DEPS kelbo_engine_bridge_core kelbo_platform_async kelbo_platform_uuid kelbo_platform_browser
       Qt6::Widgets QCoro6::Core)
