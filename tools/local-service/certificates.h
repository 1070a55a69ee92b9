// The service's own certificate authority and its leaf for 127.0.0.1, ::1
// and localhost, kept in the state folder (mode 0700, keys 0600). The first
// start makes them; later starts reuse them, so a client that trusts the CA
// once keeps trusting the service. Starts of several processes on one state
// folder are serialised by a lock file.
#pragma once

#include <filesystem>

namespace local_service {

struct CertificatePaths {
  std::filesystem::path ca;
  std::filesystem::path leaf;
  std::filesystem::path leafKey;
};

// Makes what is missing or no longer usable; throws std::runtime_error
// naming the file when the state folder cannot be used.
CertificatePaths ensureCertificates(const std::filesystem::path& state);

}  // namespace local_service
