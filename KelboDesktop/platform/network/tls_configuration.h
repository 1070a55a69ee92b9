// The TLS configuration every HTTPS client of the program starts from: the
// system's trusted certificates, and in a development build also the CA of
// the local service, read from the path stamped into the build. Each call
// reads that file anew, so call it when a network manager is made; the
// system's store is read once per process. A missing or unusable file is
// logged with its path; the configuration then trusts the system store
// alone, and loads to the local service fail.
// Any thread.
#pragma once

#include <QSslConfiguration>

#include <filesystem>
#include <optional>

namespace platform::network {

// The program's own: the stamped development CA, none in a release build.
QSslConfiguration defaultTLSConfiguration();

// The system store plus the certificates of `developmentCA` when given.
QSslConfiguration tlsConfiguration(const std::optional<std::filesystem::path>& developmentCA);

}  // namespace platform::network
