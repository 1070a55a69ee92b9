/*
 * Checks tlsConfiguration() against the machine's real certificate store: with no development CA,
 * with a valid one, and with three unusable files. Qt's own reading of the system store serves as
 * the reference, and both sides are reduced to sets because that reading may list a certificate
 * twice. Log output is caught by a message handler that holds for the whole process, so the cases
 * can also state exactly which warnings appear.
 */
#include "platform/network/tls_configuration.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "build_paths.h"

namespace platform::network {
namespace {

namespace fs = std::filesystem;

const fs::path kTestCA = fs::path(KELBO_TESTDATA) / "testdata/ca.pem";

// Collects what the program logs while it lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    previous_ =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
          lines().push_back(text.toStdString());
        });
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }

  // Static because Qt takes a plain function pointer as its handler, so the lambda cannot capture
  // the object. The constructor clears what an earlier capture left.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> captured;
    return captured;
  }

 private:
  QtMessageHandler previous_;
};

// Each certificate of the system's store once, as Qt reads the store.
const QSet<QSslCertificate>& systemStore() {
  static const QSet<QSslCertificate> certificates = [] {
    const QList<QSslCertificate> all = QSslConfiguration::systemCaCertificates();
    return QSet<QSslCertificate>(all.begin(), all.end());
  }();
  return certificates;
}

QSet<QSslCertificate> distinct(const QList<QSslCertificate>& certificates) {
  return QSet<QSslCertificate>(certificates.begin(), certificates.end());
}

QSslCertificate testCA() {
  const QList<QSslCertificate> certificates =
      QSslCertificate::fromPath(QString::fromStdString(kTestCA.string()));
  EXPECT_EQ(certificates.size(), 1);
  // value(0) gives a null certificate for an empty list, so a missing test file fails the
  // expectation above instead of ending the program.
  return certificates.value(0);
}

TEST(TLSConfiguration, WithoutDevelopmentCATrustsTheSystemAloneAndVerifiesPeers) {
  LogCapture log;
  const QSslConfiguration configuration = tlsConfiguration(std::nullopt);
  EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
  EXPECT_FALSE(configuration.caCertificates().contains(testCA()));
  EXPECT_TRUE(LogCapture::lines().empty());
}

// Every certificate of the store, each once: the store is read from the
// one bundle, not also from the folder of single certificates.
TEST(TLSConfiguration, DevelopmentCAIsTrustedBesideTheWholeSystemStoreEachOnce) {
  LogCapture log;
  const QSslConfiguration configuration = tlsConfiguration(kTestCA);
  const QList<QSslCertificate> trusted = configuration.caCertificates();
  EXPECT_FALSE(systemStore().isEmpty());
  EXPECT_EQ(distinct(trusted), QSet<QSslCertificate>(systemStore()) << testCA());
  // Sets hide duplicates, the size does not: a store of 140 distinct certificates must give 141
  // entries here.
  EXPECT_EQ(trusted.size(), systemStore().size() + 1);
  EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
  EXPECT_TRUE(LogCapture::lines().empty());
}

TEST(TLSConfiguration, UnusableDevelopmentCAIsLoggedByNameAndAddsNothing) {
  QTemporaryDir folder;
  const fs::path directory = folder.path().toStdString();
  const fs::path notPEM = directory / "not-pem.pem";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is read.
  std::ofstream(notPEM) << "not a certificate\n";
  const fs::path tooLarge = directory / "large.pem";
  // One byte over the limit: 1048577 against 1048576. The size is checked before the content, so
  // this file logs the size and not the lack of a certificate.
  std::ofstream(tooLarge) << std::string((1 << 20) + 1, 'x');
  struct Case {
    fs::path path;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {directory / "missing.pem", "development CA " + (directory / "missing.pem").string() +
                                      " cannot be read: No such file or directory"},
      {notPEM, "development CA " + notPEM.string() + " holds no PEM certificate"},
      {tooLarge, "development CA " + tooLarge.string() + " is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const QSslConfiguration configuration = tlsConfiguration(c.path);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{c.logged});
    EXPECT_EQ(distinct(configuration.caCertificates()), systemStore());
    EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
  }
}

}  // namespace
}  // namespace platform::network
