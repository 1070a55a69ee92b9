// The delivery chain in a process of its own, for the crash test: the real
// provider and transport against the test's collector, on a clock that runs
// fast. It consumes numbered records, writes each consumed id to a pipe
// once consume() has returned, waits until the outbox is empty and exits 0.
// With --kill-at-step K it kills itself with SIGKILL at the K-th step
// boundary (before and after each call) of the file operations named by
// --kill-in: "write" (a segment's write: write, rename, chmod), "remove",
// "read" or "any".
//
// kelbo-delivery-crash-helper --outbox DIR --endpoint URL --ca FILE
//     --ids-fd FD --first-id N --consumes N --per-consume N
//     [--kill-in GROUP --kill-at-step K] [--speed F]
#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "analytics-core/datafinder_provider.h"
#include "analytics/collector_transport.h"

namespace {

using namespace std::chrono_literals;

// Monotonic time sped up by a factor: a 15 s gathering delay or a back-off
// of minutes passes in a fraction of a second.
class FastClock final : public platform::async::Clock {
 public:
  explicit FastClock(double speed) : speed_(speed) {}
  platform::async::Duration now() const override {
    auto real = std::chrono::steady_clock::now() - start_;
    return std::chrono::duration_cast<platform::async::Duration>(real * speed_);
  }
  void waitUntil(const std::shared_ptr<platform::async::Sleeper>& sleeper,
                 std::unique_lock<std::mutex>& lock, platform::async::Duration deadline) override {
    auto left = deadline - now();
    if (left <= platform::async::Duration::zero()) return;
    sleeper->wake.wait_for(
        lock, std::chrono::duration_cast<std::chrono::nanoseconds>(left / speed_) + 1us);
  }

 private:
  const double speed_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Real files with a kill switch at a chosen step boundary.
class KillingFiles final : public analytics::PosixOutboxFiles {
 public:
  KillingFiles(std::string group, long killAt) : group_(std::move(group)), killAt_(killAt) {}

  void makeDirectories(const std::filesystem::path& d) override {
    step("other", [&] { PosixOutboxFiles::makeDirectories(d); });
  }
  std::vector<Entry> list(const std::filesystem::path& d) override {
    std::vector<Entry> result;
    step("other", [&] { result = PosixOutboxFiles::list(d); });
    return result;
  }
  void write(const std::filesystem::path& f, const std::string& bytes) override {
    step("write", [&] { PosixOutboxFiles::write(f, bytes); });
  }
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    step("write", [&] { PosixOutboxFiles::rename(from, to); });
  }
  void chmod(const std::filesystem::path& f, unsigned mode) override {
    step("write", [&] { PosixOutboxFiles::chmod(f, mode); });
  }
  std::string read(const std::filesystem::path& f, size_t limit) override {
    std::string result;
    step("read", [&] { result = PosixOutboxFiles::read(f, limit); });
    return result;
  }
  bool remove(const std::filesystem::path& p) override {
    bool result = false;
    step("remove", [&] { result = PosixOutboxFiles::remove(p); });
    return result;
  }

 private:
  template <typename Operation>
  void step(std::string_view group, Operation operation) {
    boundary(group);
    operation();
    boundary(group);
  }
  void boundary(std::string_view group) {
    if (group_ != "any" && group_ != group) return;
    if (++steps_ == killAt_) ::raise(SIGKILL);
  }

  const std::string group_;
  const long killAt_;
  std::atomic<long> steps_{0};
};

analytics::AnalyticsRecord record(long id) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  nlohmann::json data = {
      {"context", {{"app_env", "test"}, {"device_id", "CRASH"}, {"auth_mode", "anonymous"}}},
      {"event_name", "crash_probe"},
      {"params", {{"id", id}}},
      {"event_id", "R" + std::to_string(id)},
      {"occurred_at_ms", now}};
  return {"product", data.dump()};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  std::map<std::string, std::string> arguments;
  for (int i = 1; i + 1 < argc; i += 2) arguments[argv[i]] = argv[i + 1];
  auto number = [&](const char* name, const char* fallback) {
    auto found = arguments.find(name);
    return std::atol(found == arguments.end() ? fallback : found->second.c_str());
  };
  if (!arguments.contains("--outbox") || !arguments.contains("--endpoint") ||
      !arguments.contains("--ca") || !arguments.contains("--ids-fd")) {
    std::fprintf(stderr, "usage: --outbox DIR --endpoint URL --ca FILE --ids-fd FD ...\n");
    return 64;
  }
  const int idsFd = static_cast<int>(number("--ids-fd", "-1"));
  FastClock clock(std::atof(arguments.contains("--speed") ? arguments["--speed"].c_str() : "50"));
  KillingFiles files(arguments.contains("--kill-in") ? arguments["--kill-in"] : "any",
                     number("--kill-at-step", "0"));

  analytics::DataFinderProvider::Options options;
  options.directory = arguments["--outbox"];
  options.appID = 1;
  options.package = "app.kelbo.desktop";
  // The collector's CA alone: parsing the whole system store, as the
  // program's configuration does, would cost most of each short run under
  // the sanitizers and has no part in what the kills check.
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(arguments["--ca"])));
  options.transport = std::make_shared<analytics::CollectorHTTPTransport>(
      QUrl(QString::fromStdString(arguments["--endpoint"])), tls);
  options.clock = &clock;
  options.files = &files;
  analytics::DataFinderProvider provider(options);
  provider.setOnline(true);

  long id = number("--first-id", "0");
  const long perConsume = number("--per-consume", "5");
  for (long call = 0; call < number("--consumes", "0"); ++call) {
    std::vector<analytics::AnalyticsRecord> records;
    std::string consumed;
    for (long i = 0; i < perConsume; ++i, ++id) {
      records.push_back(record(id));
      consumed += std::to_string(id) + "\n";
    }
    provider.consume(records);
    if (::write(idsFd, consumed.data(), consumed.size()) < 0) return 70;
  }
  for (;;) {
    auto state = provider.state();
    if (!state.hasOutbox) return 71;
    if (state.storedEvents == 0 && !state.inFlight) break;
    std::this_thread::sleep_for(2ms);
  }
  provider.close();
  return 0;
}
