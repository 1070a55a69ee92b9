# What every HTTPS client of the program shares: its TLS configuration, the
# request policy and a thread of its own for the network manager. Tests may
# run in a network namespace of their own through run-in-network-namespace.sh
# (skipped where none can be made).
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
find_package(OpenSSL REQUIRED)
kelbo_app_folder(platform/network DEPS Qt6::Network OpenSSL::Crypto kelbo_platform_async_core)
