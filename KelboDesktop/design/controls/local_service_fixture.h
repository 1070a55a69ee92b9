// The local HTTPS service of the image tests: one per test program, on the
// default world, with its CA trusted by the loaders the tests make.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>

#include "design/controls/https_image_loader.h"
#include "local_service.h"
#include "platform/network/tls_configuration.h"

namespace design::testing {

class LocalServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = new QTemporaryDir;
    local_service::Options options;
    options.world = KELBO_LOCAL_SERVICE_WORLD;
    options.state = state_->path().toStdString();
    options.logLine = [](const std::string&) {};
    options.threads = 12;
    service_ = local_service::Service::start(std::move(options)).release();
  }
  static void TearDownTestSuite() {
    delete service_;
    delete state_;
    service_ = nullptr;
    state_ = nullptr;
  }
  void SetUp() override { service_->clearScript(); }

  static QUrl url(const std::string& path) {
    return QUrl(QString::fromStdString(service_->origin() + path));
  }
  static std::string address(const std::string& path) { return service_->origin() + path; }
  static QSslConfiguration trust() {
    return platform::network::tlsConfiguration(service_->caPath());
  }

  static inline QTemporaryDir* state_ = nullptr;
  static inline local_service::Service* service_ = nullptr;
};

}  // namespace design::testing
