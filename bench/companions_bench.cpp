// The companion stores and back-off against their baselines, measured in
// the same run:
// - saving and loading the largest valid layout (128 pets, just under the
//   byte limit) against nlohmann's dump and parse of the same JSON (target:
//   at most twice); the settings file write that save() ends with is
//   printed apart;
// - a first retry (1 s, jitter pinned to 1) against a bare sleep of 1 s on
//   the same continuous clock (target: within 20 ms).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "companions/companion_layout_store.h"
#include "companions/companion_recovery.h"
#include "figure.h"
#include "platform/async/sleep.h"
#include "platform/async/system_clocks.h"
#include "timing.h"

namespace {

using companions::CompanionLayout;
using companions::CompanionLayoutStore;

CompanionLayout largestLayout() {
  CompanionLayout layout;
  for (int id = 1; id <= 128; ++id) {
    companions::SavedPreferences& pet = layout.pets[std::to_string(id)];
    pet.size = 180 + id;
    pet.placement =
        pet_settings::WindowPlacement{"0F3A9C1B-77D2-4E51-9A08-5B6C7D8E9F00", 0.5, 0.25};
  }
  layout.enabled = {1, 2, 3};
  layout.dockID = 4;
  const size_t size = layout.encode().dump().size();
  layout.sessionKey.assign(CompanionLayoutStore::kMaxLayoutBytes - 1 - size, 'k');
  return layout;
}

void benchStore() {
  QTemporaryDir folder;
  auto defaults = std::make_shared<platform::settings::SettingsFile>(
      folder.filePath("bench.ini").toStdString());
  const CompanionLayout layout = largestLayout();
  const std::string json = layout.encode().dump();
  std::printf("largest valid layout: %zu JSON bytes\n", json.size());
  CompanionLayoutStore store(defaults);
  CompanionLayoutStore withoutFile(nullptr);  // validates and encodes, writes nothing
  const int runs = 30;

  const double encodeUs = p50_us(runs, [&] { withoutFile.save(layout, "1"); });
  const double dumpOnlyUs = p50_us(runs, [&] {
    if (layout.encode().dump().empty()) std::abort();
  });
  const double saveUs = p50_us(runs, [&] {
    store.save(layout, "1");
    defaults->flush();  // the write runs on the store's queue
  });
  const double loadUs = p50_us(runs, [&] {
    if (!store.load("1")) std::abort();
  });
  const double parseUs = p50_us(runs, [&] {
    if (nlohmann::json::parse(json).empty()) std::abort();
  });
  std::printf(
      "save (validate + encode)      p50 %8.1f us   nlohmann dump %8.1f us   ratio %.2f (target <= "
      "2)\n",
      encodeUs, dumpOnlyUs, encodeUs / dumpOnlyUs);
  std::printf("save with the file write      p50 %8.1f us   (the write alone about %.1f us)\n",
              saveUs, saveUs - encodeUs);
  std::printf(
      "load (read + parse + validate) p50 %8.1f us   nlohmann parse %8.1f us   ratio %.2f (target "
      "<= 2)\n",
      loadUs, parseUs, loadUs / parseUs);
  print_figure("companion layout save (no write)", encodeUs, "nlohmann dump", dumpOnlyUs, "us");
  print_figure("companion layout load", loadUs, "nlohmann parse", parseUs, "us");
}

// Runs the event loop until `done`.
void runUntil(const bool& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void benchRetry() {
  bool slept = false;
  const auto bareStart = std::chrono::steady_clock::now();
  [](bool* done) -> QCoro::Task<void> {
    co_await platform::async::sleep(platform::async::continuousClock(), std::chrono::seconds(1),
                                    {});
    *done = true;
  }(&slept);
  runUntil(slept);
  const double bareMs = msSince(bareStart);

  bool retried = false;
  companions::CompanionRecovery recovery(
      companions::CompanionRecovery::sleepOn(platform::async::continuousClock()),
      [] { return 1.0; });
  recovery.retry = [&retried] { retried = true; };
  const auto retryStart = std::chrono::steady_clock::now();
  recovery.failed();
  runUntil(retried);
  const double retryMs = msSince(retryStart);
  std::printf(
      "first retry (1 s, jitter 1)   %8.1f ms   bare sleep of 1 s %8.1f ms   late by %.1f ms "
      "(target <= 20)\n",
      retryMs, bareMs, retryMs - bareMs);
  print_figure("companion first retry", retryMs, "continuous-clock sleep 1 s", bareMs, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchStore();
  benchRetry();
  return 0;
}
