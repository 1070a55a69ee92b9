#include "platform/network/tls_configuration.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslSocket>

#include <mutex>

#include "platform/async-core/utility_pool.h"

namespace platform::network {

namespace {

Q_LOGGING_CATEGORY(lcTLS, "kelbo.network.tls")

// A CA file of the local service holds one certificate; a little more
// room does no harm, a much larger file is not one of ours.
constexpr qint64 kMaxCAFileBytes = 1 << 20;

QList<QSslCertificate> readCertificates(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) {
    qCWarning(lcTLS, "development CA %s cannot be read: %s", path.c_str(),
              qPrintable(file.errorString()));
    return {};
  }
  if (file.size() > kMaxCAFileBytes) {
    qCWarning(lcTLS, "development CA %s is larger than %lld bytes", path.c_str(), kMaxCAFileBytes);
    return {};
  }
  const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll());
  if (certificates.isEmpty()) {
    qCWarning(lcTLS, "development CA %s holds no PEM certificate", path.c_str());
  }
  return certificates;
}

// The development CA the program named at start; clients on other threads
// read it.
std::mutex programCAMutex;
std::optional<std::filesystem::path> programCA;

// The system's store, read once per process: it holds hundreds of
// certificates, and every network manager made asks for it.
const QList<QSslCertificate>& systemCertificates() {
  // Never destroyed: certificates outliving the TLS backend at exit must
  // not be freed through it.
  static const auto* certificates =
      new QList<QSslCertificate>(QSslConfiguration::systemCaCertificates());
  return *certificates;
}

}  // namespace

void readSystemStoreAhead() {
  platform::async::utilityPool().async([] { systemCertificates(); });
}

QSslConfiguration tlsConfiguration(const std::optional<std::filesystem::path>& developmentCA) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (developmentCA) {
    // Naming any CA turns off Qt's loading of the system store on demand,
    // so the system's certificates are named too.
    configuration.setCaCertificates(systemCertificates() + readCertificates(*developmentCA));
  }
  return configuration;
}

QSslConfiguration defaultTLSConfiguration() {
  std::optional<std::filesystem::path> developmentCA;
  {
    const std::scoped_lock lock(programCAMutex);
    developmentCA = programCA;
  }
  return tlsConfiguration(developmentCA);
}

void setDevelopmentCA(std::optional<std::filesystem::path> developmentCA) {
  const std::scoped_lock lock(programCAMutex);
  programCA = std::move(developmentCA);
}

}  // namespace platform::network
