#include "platform/network/tls_configuration.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslSocket>

#include <cstdlib>
#include <mutex>

#include <openssl/x509.h>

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

// The bundle OpenSSL verifies with by default (SSL_CERT_FILE where set), or
// nothing where there is none.
QList<QSslCertificate> readDefaultBundle() {
  const char* named = std::getenv(X509_get_default_cert_file_env());
  const char* bundle = named && *named ? named : X509_get_default_cert_file();
  return QSslCertificate::fromPath(QFile::decodeName(bundle), QSsl::Pem,
                                   QSslCertificate::PatternSyntax::FixedString);
}

// The system's store, read once per process: it holds hundreds of
// certificates, and every network manager made asks for it. OpenSSL's
// bundle holds each of them once; Qt's reading takes them from both the
// bundle and the folder of single certificates, each twice and in twice
// the time, so it serves only where there is no bundle.
const QList<QSslCertificate>& systemCertificates() {
  // Never destroyed: certificates outliving the TLS backend at exit must
  // not be freed through it.
  static const auto* certificates = [] {
    QList<QSslCertificate> bundle = readDefaultBundle();
    return new QList<QSslCertificate>(bundle.isEmpty() ? QSslConfiguration::systemCaCertificates()
                                                       : std::move(bundle));
  }();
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
