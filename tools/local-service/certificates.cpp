/*
 * Builds or reloads a small certificate chain on disk: a self-signed CA and a server certificate
 * it signs. ensureCertificates drives the work: it prepares the folder, takes the lock, loads or
 * makes the CA, then keeps or remakes the leaf. The make functions fill a certificate in memory
 * and sign it last, the write functions turn the result into PEM and hand it to writeAtomically,
 * and the read functions throw on a file they cannot parse.
 */
#include "certificates.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "atomic_file.h"

namespace local_service {

namespace {

namespace fs = std::filesystem;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

constexpr long kDay = 24 * 3600;
constexpr long kCaLifetime = 3650 * kDay;
// With the 30-day margin a leaf serves about 367 days: a start after that finds too little time
// left and makes a new one.
constexpr long kLeafLifetime = 397 * kDay;
// A leaf this close to its end is replaced at start.
constexpr long kLeafRenewal = 30 * kDay;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Holds an exclusive lock on <state>/.lock while certificates are made.
class StateLock {
 public:
  explicit StateLock(const fs::path& state) {
    auto path = state / ".lock";
    // Close-on-exec keeps a child program from inheriting the descriptor, which would hold the
    // lock after this process closes it.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) fail(path.string() + ": cannot be locked");
  }
  // Closing the descriptor releases the lock; the file itself stays, so later starts lock the same
  // one.
  ~StateLock() { ::close(fd_); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  int fd_ = -1;
};

void prepareFolder(const fs::path& state) {
  std::error_code error;
  fs::create_directories(state, error);
  // An existing folder is no error for create_directories, so the chmod also narrows one made
  // earlier with a wider mode.
  if (error || ::chmod(state.c_str(), 0700) != 0)
    fail(state.string() + ": cannot be used as state folder");
}

std::string pemText(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) fail("cannot encode a certificate");
  char* data = nullptr;
  auto length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

void writeKey(const fs::path& path, EVP_PKEY* key) {
  writeAtomically(path, pemText([key](BIO* bio) {
                    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr,
                                                    nullptr);
                  }),
                  0600);
}

void writeCertificate(const fs::path& path, X509* certificate) {
  writeAtomically(path,
                  pemText([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); }),
                  0644);
}

Key readKey(const fs::path& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"));
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) fail(path.string() + ": not a readable private key");
  return key;
}

Certificate readCertificate(const fs::path& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"));
  Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!certificate) fail(path.string() + ": not a readable certificate");
  return certificate;
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot make a key");
  return key;
}

// Needs the public key set, since "hash" is computed from it, and must run before sign, because
// the signature covers the extensions.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension || X509_add_ext(certificate, extension, -1) != 1)
    fail("cannot make a certificate");
  X509_EXTENSION_free(extension);
}

Certificate makeCertificate(const char* commonName, EVP_PKEY* key, long lifetime) {
  Certificate certificate(X509_new());
  unsigned char serial[16];
  if (!certificate || RAND_bytes(serial, sizeof serial) != 1) fail("cannot make a certificate");
  // Clears the top bit, which DER reads as the sign: a first byte of 0xf3 becomes 0x73.
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  X509_set_version(certificate.get(), X509_VERSION_3);
  // Starts an hour in the past so that a client clock running slightly behind still accepts a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), lifetime);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Kelbo local service"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return certificate;
}

void sign(X509* certificate, EVP_PKEY* issuerKey) {
  if (X509_sign(certificate, issuerKey, EVP_sha256()) == 0) fail("cannot sign a certificate");
}

Certificate makeCa(EVP_PKEY* key) {
  auto ca = makeCertificate("Kelbo local service CA", key, kCaLifetime);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // makeLeaf depends on this identifier: keyid:always there copies it from the CA and fails
  // without it.
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), key);
  return ca;
}

Certificate makeLeaf(EVP_PKEY* key, X509* ca, EVP_PKEY* caKey) {
  auto leaf = makeCertificate("localhost", key, kLeafLifetime);
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca));
  addExtension(leaf.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(leaf.get(), ca, NID_key_usage, "critical,digitalSignature");
  addExtension(leaf.get(), ca, NID_ext_key_usage, "serverAuth");
  // Clients match the address they dialled against this list, so a new listening name or address
  // has to be added here.
  addExtension(leaf.get(), ca, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  addExtension(leaf.get(), ca, NID_authority_key_identifier, "keyid:always");
  sign(leaf.get(), caKey);
  return leaf;
}

// The leaf is kept when the CA signed it, its key matches and it has more
// than the renewal margin left.
bool leafUsable(const CertificatePaths& paths, X509* ca) {
  std::error_code error;
  if (!fs::exists(paths.leaf, error) || !fs::exists(paths.leafKey, error)) return false;
  try {
    auto leaf = readCertificate(paths.leaf);
    auto key = readKey(paths.leafKey);
    time_t horizon = time(nullptr) + kLeafRenewal;
    // For example, with 29 days left notAfter falls before the horizon and the leaf is remade;
    // with 31 it is kept. X509_cmp_time gives 0 on an unreadable date, which also counts as
    // unusable.
    return X509_verify(leaf.get(), X509_get0_pubkey(ca)) == 1 &&
           X509_check_private_key(leaf.get(), key.get()) == 1 &&
           X509_cmp_time(X509_get0_notAfter(leaf.get()), &horizon) > 0;
  } catch (const std::runtime_error&) {
    // A damaged leaf or key is simply remade, unlike a damaged CA, whose read error reaches the
    // caller.
    return false;
  }
}

}  // namespace

CertificatePaths ensureCertificates(const fs::path& state) {
  prepareFolder(state);
  // Taken after the folder exists, because the lock file lives in it, and held until return so
  // that a second process finds finished files.
  StateLock lock(state);
  CertificatePaths paths{state / "ca.pem", state / "leaf.pem", state / "leaf-key.pem"};
  auto caKeyPath = state / "ca-key.pem";
  Key caKey;
  Certificate ca;
  std::error_code error;
  // One of the two files is enough to take this branch, so a missing partner raises an error
  // instead of leading to a new CA.
  if (fs::exists(paths.ca, error) || fs::exists(caKeyPath, error)) {
    // A CA that clients may already trust is never replaced silently.
    ca = readCertificate(paths.ca);
    caKey = readKey(caKeyPath);
    if (X509_check_private_key(ca.get(), caKey.get()) != 1) {
      fail(caKeyPath.string() + ": does not match " + paths.ca.string());
    }
  } else {
    caKey = makeKey();
    ca = makeCa(caKey.get());
    writeKey(caKeyPath, caKey.get());
    writeCertificate(paths.ca, ca.get());
  }
  if (!leafUsable(paths, ca.get())) {
    auto key = makeKey();
    auto leaf = makeLeaf(key.get(), ca.get(), caKey.get());
    // Key first: if the process stops between the two writes, the next start finds a missing or
    // mismatched certificate and makes both again.
    writeKey(paths.leafKey, key.get());
    writeCertificate(paths.leaf, leaf.get());
  }
  return paths;
}

}  // namespace local_service
