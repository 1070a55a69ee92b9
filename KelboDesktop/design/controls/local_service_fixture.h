// The local HTTPS service of the image tests: one per test program, on the
// default world, with its CA trusted by the loaders the tests make.
#pragma once

#include <string>

#include "design/controls/https_image_loader.h"
#include "platform/network/tls_configuration.h"
#include "testing/local_service_test.h"

namespace design::testing {

class LocalServiceTest : public testing_support::LocalServiceTest<12> {
 protected:
  static QUrl url(const std::string& path) {
    return QUrl(QString::fromStdString(service_->origin() + path));
  }
  static std::string address(const std::string& path) { return service_->origin() + path; }
  static QSslConfiguration trust() {
    return platform::network::tlsConfiguration(service_->caPath());
  }
};

}  // namespace design::testing
