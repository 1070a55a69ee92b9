// The verified downloader on loopback HTTPS against the local service in a
// child process, with a 64 MiB file:
// - the whole fetch (transfer, streaming to disk, SHA-256, publish) against
//   a bare streaming GET of the same file with OpenSSL, the TLS library Qt
//   uses here (target ratio <= 1.5);
// - the verification's hashing against EVP SHA-256 over the same bytes in
//   memory (target ratio <= 1.3);
// - the growth of resident memory while the file downloads (target <= 16
//   MiB).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "build_paths.h"
#include "content/companion_file_downloader.h"
#include "figure.h"
#include "local_service.h"
#include "median_time.h"
#include "quiet_service.h"
#include "service_child.h"
#include "testing/event_loop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 64u << 20 is 67,108,864 bytes. The same constant sizes the generated data, is passed to fetch as
// the expected length, and is what each bare GET must return.
constexpr size_t kFileBytes = 64u << 20;
constexpr int kRuns = 3;
constexpr const char* kPath = "/bench/big.bin";

// The port and the CA path are copies of what the child reported, and the child handle is kept
// beside them so that main can stop the service at the end.
struct ServiceProcess {
  ServiceChild child;
  uint16_t port = 0;
  std::string ca;
};

// Starts the service in a child that serves `file`; it lives until it is
// stopped or the benchmark ends.
ServiceProcess startService(const fs::path& state, const fs::path& file) {
  // The lambda builds the service on the child's side, so the parent learns the port and the CA
  // path only through the lines it returns.
  ServiceChild child = ServiceChild::start([&] {
    auto service = startQuietService(KELBO_LOCAL_SERVICE_WORLD, state);
    service->serveFile(kPath, file);
    ServiceChild::Started started;
    started.lines = {std::to_string(service->port()), service->caPath().string()};
    // Ownership of the service passes to `started` here, so the port and the CA path have to be
    // read before this move.
    started.services.push_back(std::move(service));
    return started;
  });
  // The lines are read by position, port first and CA path second, so any other count ends the run
  // before they are indexed.
  if (child.lines.size() != 2) std::abort();
  const auto port = static_cast<uint16_t>(std::stoi(child.lines[0]));
  const std::string ca = child.lines[1];
  return {std::move(child), port, ca};
}

// One GET of the file over OpenSSL, the body read in 256 KiB pieces and
// dropped; returns the body bytes.
size_t bareGet(uint16_t port, const std::string& ca) {
  // Each call builds its own context and connection, so a measured GET includes loading the CA,
  // the TCP connect and the TLS handshake as well as the transfer.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(context, ca.c_str(), nullptr);
  // With peer verification on and no callback, SSL_connect fails unless the certificate chains to
  // the CA loaded above.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  // The expected host has to be set before SSL_connect, because it is checked during the
  // handshake.
  SSL_set1_host(ssl, "127.0.0.1");
  if (SSL_connect(ssl) != 1) {
    ERR_print_errors_fp(stderr);
    std::abort();
  }
  // "Connection: close" asks the server to end the connection after the reply, which lets the loop
  // below read to the end without parsing a content length.
  const std::string request =
      std::string("GET ") + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  SSL_write(ssl, request.data(), static_cast<int>(request.size()));
  std::vector<char> buffer(262144);
  std::string head;
  size_t body = 0;
  bool inBody = false;
  // Any result of zero or less ends the loop. A transfer cut short is noticed by main, which
  // compares the returned count with kFileBytes.
  for (int got; (got = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
    if (inBody) {
      body += static_cast<size_t>(got);
      continue;
    }
    // The blank line that ends the headers can be split between two reads, so the pieces are
    // collected and the whole of `head` is searched each time.
    head.append(buffer.data(), static_cast<size_t>(got));
    const size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      inBody = true;
      // The read that completes the headers may already carry body bytes. With 1,000 bytes
      // collected and the blank line at offset 196, 1000 - 196 - 4 = 800 of them are body.
      body = head.size() - end - 4;
    }
  }
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(context);
  return body;
}

// Gives 64 lowercase hex digits, high half of each byte first, so 0xa7 becomes "a7". It supplies
// the digest that fetch is given and is also the in-memory hashing baseline.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

// Resident memory in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // substr(6) drops the label, and stol skips the padding and stops at the unit, so "VmRSS:
    // 20480 kB" gives 20480.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder =
      fs::temp_directory_path() / ("content-download-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::string bytes(kFileBytes, '\0');
  // The fixed seed makes the file the same in every run of the benchmark.
  std::mt19937_64 random(7);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  const fs::path served = folder / "big.bin";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the service that serves it starts.
  std::ofstream(served, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string digest = sha256Hex(bytes);
  const ServiceProcess service = startService(folder / "state", served);

  QCoreApplication app(argc, argv);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(service.ca)));
  const std::string url = "https://127.0.0.1:" + std::to_string(service.port) + kPath;

  std::vector<double> bare;
  std::vector<double> fetches;
  std::vector<double> hashing;
  long growthKiB = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    if (bareGet(service.port, service.ca) != kFileBytes) std::abort();
    bare.push_back(inSeconds(Clock::now() - start));

    // One time per hook call. The span between the first and last of n calls covers n - 1 chunks,
    // hence the later factor n / (n - 1), for example 64/63 for 64 chunks. It needs at least two
    // calls.
    std::vector<Clock::time_point> chunks;
    content::CompanionFileDownloader::Settings settings;
    settings.beforeHashChunk = [&chunks] { chunks.push_back(Clock::now()); };
    content::CompanionFileDownloader files(tls, settings);
    const fs::path destination = folder / ("copy-" + std::to_string(run));
    // Taken just before the fetch, when the 64 MiB of `bytes` are already resident, so the growth
    // leaves them out.
    const long before = residentKiB();
    long peak = before;
    // The timer fires only while the event loop runs, so samples fall inside the fetch, and a peak
    // shorter than the 2 ms interval can be missed.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKiB()); });
    sampler.start(2);
    start = Clock::now();
    testing_support::finish(
        files.fetch(url, destination, static_cast<int64_t>(kFileBytes), digest, {}));
    fetches.push_back(inSeconds(Clock::now() - start));
    sampler.stop();
    // Memory keeps the worst run, whereas the times are reduced to their median.
    growthKiB = std::max(growthKiB, peak - before);
    // The span from the first chunk to the last, scaled to every chunk.
    hashing.push_back(inSeconds(chunks.back() - chunks.front()) *
                      static_cast<double>(chunks.size()) / static_cast<double>(chunks.size() - 1));
    files.close();
    fs::remove(destination);
  }
  std::vector<double> memory;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    // Comparing the digest uses the result of the hashing and stops the run if it ever differs.
    if (sha256Hex(bytes) != digest) std::abort();
    memory.push_back(inSeconds(Clock::now() - start));
  }

  const double fetchMs = medianOf(fetches) * 1e3;
  const double bareMs = medianOf(bare) * 1e3;
  const double hashMs = medianOf(hashing) * 1e3;
  const double memoryMs = medianOf(memory) * 1e3;
  const double growthMiB = static_cast<double>(growthKiB) / 1024.0;
  std::printf("64 MiB fetch %8.1f ms   bare OpenSSL GET %8.1f ms   ratio %.2f (target <= 1.5)\n",
              fetchMs, bareMs, fetchMs / bareMs);
  print_figure("download 64 MiB", fetchMs, "bare HTTPS GET", bareMs, "ms");
  std::printf("verify 64 MiB %7.1f ms   EVP in memory %8.1f ms   ratio %.2f (target <= 1.3)\n",
              hashMs, memoryMs, hashMs / memoryMs);
  print_figure("verify 64 MiB", hashMs, "EVP SHA-256 in memory", memoryMs, "ms");
  std::printf("resident growth during the download %.1f MiB (target <= 16)\n", growthMiB);
  // There is no measured baseline for memory, so the target itself takes that place.
  print_figure("download resident growth", growthMiB, "target", 16.0, "MiB");

  // The child is stopped before its state folder and the file it serves are deleted.
  service.child.stop();
  fs::remove_all(folder);
  return 0;
}
