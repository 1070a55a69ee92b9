// A local service for a benchmark, its log dropped so that its lines do not
// mix with the figures, and the TLS configuration that trusts it. The
// caller owns the service: in a child (service_child.h) when its threads
// must stay out of the figures, in the benchmark's own process otherwise.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "local_service.h"

// The service on `world` with its state in `state`; `threads` request
// threads, or the service's own count when 0.
inline std::unique_ptr<local_service::Service> startQuietService(std::filesystem::path world,
                                                                 std::filesystem::path state,
                                                                 std::size_t threads = 0) {
  local_service::Options options;
  options.world = std::move(world);
  options.state = std::move(state);
  if (threads != 0) options.threads = threads;
  options.logLine = [](const std::string&) {};
  return local_service::Service::start(std::move(options));
}

// Trusts the service's own authority alone.
inline QSslConfiguration trustingService(const local_service::Service& service) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(
      QSslCertificate::fromPath(QString::fromStdString(service.caPath().string())));
  return tls;
}
