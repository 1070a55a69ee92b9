# What every HTTPS client of the program shares: its TLS configuration.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)

kelbo_app_library(kelbo_platform_network DIR platform/network LABEL platform
  DEPS kelbo_startup Qt6::Network)
