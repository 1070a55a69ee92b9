// The provider's behaviour, run over each transport: a scripted one (also
// under ThreadSanitizer) and the real one against the local service's
// collector. A test program includes this once and instantiates the suite.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "analytics-core/datafinder_provider.h"

#include <nlohmann/json.hpp>

#include <thread>

#include "analytics-core/analytics_outbox.h"
#include "analytics-core/outbox_test_support.h"
#include "analytics-core/scripted_transport.h"

namespace analytics::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Wall time at a virtual clock reading of zero. now() adds the reading to it, so event times and
// waits do not depend on the machine's clock.
constexpr int64_t kStartMs = 1'700'000'000'000;

// Makes the transport a test runs over.
struct TransportMaker {
  std::string name;
  std::function<std::shared_ptr<ControllableTransport>()> make;
};
// GoogleTest finds this overload through the argument's namespace and prints the name in place of
// the parameter's raw bytes.
inline void PrintTo(const TransportMaker& maker, std::ostream* out) { *out << maker.name; }

// Everything a provider is given here belongs to the fixture: the clock and the files as raw
// pointers, the wall time and the random value as lambdas over `this`. A provider must therefore
// be gone before the fixture is. Time moves only when a test advances the clock, and a request
// stays in flight until the test answers it through transport_.
class DataFinderProviderTest : public ::testing::TestWithParam<TransportMaker> {
 protected:
  DataFinderProvider::Options options() {
    DataFinderProvider::Options options;
    options.directory = folder();
    options.appID = 7;
    options.package = "app.kelbo.desktop";
    // Read at the time of the call: a test that simulates a restart assigns a new transport_
    // first, then calls start().
    options.transport = transport_;
    options.clock = &clock_;
    options.wallClock = [this] { return now(); };
    options.random = [this] { return randomValue_.load(); };
    options.files = &files_;
    return options;
  }
  std::unique_ptr<DataFinderProvider> start() {
    auto provider = std::make_unique<DataFinderProvider>(options());
    // Waits for the provider's queue, so that the work of starting is over before the test acts.
    provider->state();
    return provider;
  }
  std::filesystem::path folder() const { return temporary_.path() / "datafinder"; }

  WallTime now() const {
    return wallTime(kStartMs) + std::chrono::duration_cast<WallTime::duration>(clock_.now());
  }
  int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  }
  // Moves virtual time and lets the provider's queue catch up.
  void advance(std::chrono::milliseconds step, DataFinderProvider& provider) {
    // Work already queued must set its timers against the old time. Without this call a timer
    // could be set after the step, and would then fall due one step late.
    provider.state();
    clock_.advance(step);
    // Lets the work that has just come due finish, so that the caller can check sent() straight
    // away.
    provider.state();
  }

  // The index is put in twice, in the event ID and in the parameters; indexes() reads the latter
  // back out of a request body to show which records went and in what order.
  AnalyticsRecord record(int index) const {
    Json data = {{"context", {{"app_env", "test"}, {"device_id", "D"}, {"auth_mode", "anonymous"}}},
                 {"event_name", "opened"},
                 {"params", {{"index", index}}},
                 {"event_id", "E" + std::to_string(index)},
                 {"occurred_at_ms", nowMs()}};
    return AnalyticsRecord{"product", data.dump()};
  }
  std::vector<AnalyticsRecord> records(int count, int first = 0) const {
    std::vector<AnalyticsRecord> result;
    for (int i = 0; i < count; ++i) result.push_back(record(first + i));
    return result;
  }
  // The "index" parameters of one request body, in order.
  static std::vector<int> indexes(const std::string& body) {
    std::vector<int> result;
    // One array item stands for one record. Its "params" is a string that itself holds JSON, hence
    // the second parse.
    for (const auto& item : Json::parse(body)) {
      auto params = Json::parse(item["events"][0]["params"].get<std::string>());
      result.push_back(params["index"]);
    }
    return result;
  }
  // The second argument is a count, not an end: range(20, 10) is 20 to 29, matching records(10,
  // 20), which takes its arguments the other way round.
  static std::vector<int> range(int first, int count) {
    std::vector<int> result;
    for (int i = 0; i < count; ++i) result.push_back(first + i);
    return result;
  }

  TemporaryFolder temporary_;
  FaultyFiles files_;
  platform::async::VirtualClock clock_;
  // Atomic because a test changes it while a provider that reads it is running.
  std::atomic<double> randomValue_{0.5};  // jitter 1.0
  std::shared_ptr<ControllableTransport> transport_ = GetParam().make();
};

// The fifteen seconds count from the first record. Later calls join the same request and do not
// start the wait anew.
TEST_P(DataFinderProviderTest, CallsWithinFifteenSecondsGoOutAsOneRequest) {
  auto provider = start();
  provider->setOnline(true);
  provider->consume(records(5, 0));
  advance(5s, *provider);
  provider->consume(records(5, 5));
  advance(5s, *provider);
  provider->consume(records(5, 10));
  // 5 + 5 + 4.9 s makes 14.9 s since the first record; the next step completes the fifteen.
  advance(4900ms, *provider);
  EXPECT_EQ(transport_->sent(), 0u);
  advance(100ms, *provider);
  ASSERT_EQ(transport_->sent(), 1u);
  EXPECT_EQ(indexes(transport_->bodies()[0]), range(0, 15));
  EXPECT_TRUE(provider->state().inFlight);
}

TEST_P(DataFinderProviderTest, TwentyStoredEventsGoAtOnceAndTheRestAfterTheReply) {
  auto provider = start();
  provider->setOnline(true);
  provider->consume(records(20, 0));
  provider->state();
  ASSERT_EQ(transport_->sent(), 1u);
  provider->consume(records(10, 20));  // in flight: stored, not sent
  EXPECT_EQ(transport_->sent(), 1u);
  ASSERT_TRUE(transport_->accept());
  // The ten events left are fewer than twenty and younger than fifteen seconds, yet they go one
  // second after the reply: 999 ms is too early, 1000 ms is enough.
  advance(999ms, *provider);
  EXPECT_EQ(transport_->sent(), 1u);
  advance(1ms, *provider);
  ASSERT_EQ(transport_->sent(), 2u);
  EXPECT_EQ(indexes(transport_->bodies()[0]), range(0, 20));
  EXPECT_EQ(indexes(transport_->bodies()[1]), range(20, 10));
  transport_->accept();
  EXPECT_EQ(provider->state().storedEvents, 0);
  EXPECT_TRUE(names(folder()).empty());
}

// The two offline calls leave segments of 15 and 10 events. The second is neither split nor added
// to reach 25; it waits whole for the next request.
TEST_P(DataFinderProviderTest, ABatchStopsAtTheFirstSegmentThatDoesNotFit) {
  auto provider = start();
  provider->consume(records(15, 0));
  provider->consume(records(10, 15));
  provider->setOnline(true);
  advance(1s, *provider);
  ASSERT_EQ(transport_->sent(), 1u);
  EXPECT_EQ(indexes(transport_->bodies()[0]), range(0, 15));
  transport_->accept();
  advance(1s, *provider);
  ASSERT_EQ(transport_->sent(), 2u);
  EXPECT_EQ(indexes(transport_->bodies()[1]), range(15, 10));
}

TEST_P(DataFinderProviderTest, BackOffGrowsToItsCapAndHonoursRetryAfter) {
  auto provider = start();
  provider->setOnline(true);
  provider->consume(records(20));
  provider->state();
  struct Row {
    TelemetryResponse reply;
    int failures;
    double wait;  // seconds until notBefore, jitter 1.0
  };
  // The wait starts at 10 s and doubles: 10, 20, 40, 80, 160, then 320 is cut to 300 and the count
  // stays at 6. No status at all, and a 200 whose body has a nonzero "e", count as failures too. A
  // Retry-After of 600 s exceeds the 300 and wins, 7200 s is cut to 3600, and -5 s leaves the 300.
  const std::vector<Row> rows = {
      {{503, "", std::nullopt}, 1, 10},  {{0, "", std::nullopt}, 2, 20},
      {{429, "", std::nullopt}, 3, 40},  {{200, R"({"e":1})", std::nullopt}, 4, 80},
      {{500, "", std::nullopt}, 5, 160}, {{500, "", std::nullopt}, 6, 300},
      {{500, "", std::nullopt}, 6, 300}, {{503, "", 600.0}, 6, 600},
      {{503, "", 7200.0}, 6, 3600},      {{503, "", -5.0}, 6, 300},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.failures);
    // Each row answers the request that the end of the row before it let out, so the rows work
    // only in this order.
    ASSERT_EQ(transport_->waiting(), 1u);
    auto sentBefore = transport_->sent();
    transport_->reply(row.reply);
    auto state = provider->state();
    EXPECT_EQ(state.failures, row.failures);
    // Virtual time stands still between the reply and this line, so the difference is the whole
    // wait.
    auto wait = std::chrono::duration<double>(state.notBefore - now()).count();
    EXPECT_NEAR(wait, row.wait, 1e-3);
    // Stops 1 ms short of the wait: 9999 ms for the 10 s row.
    advance(std::chrono::milliseconds(static_cast<int64_t>(row.wait * 1000) - 1), *provider);
    EXPECT_EQ(transport_->sent(), sentBefore) << "nothing before notBefore";
    advance(1ms, *provider);
    EXPECT_EQ(transport_->sent(), sentBefore + 1);
  }
  // Jitter spans 0.8 to 1.2 of the base.
  randomValue_ = 0.0;
  transport_->reply({500, "", std::nullopt});
  EXPECT_NEAR(std::chrono::duration<double>(provider->state().notBefore - now()).count(), 240,
              1e-3);
  randomValue_ = 1.0;
  // The retry has to go out first, or there would be no request for the next reply to answer.
  advance(240s, *provider);
  transport_->reply({500, "", std::nullopt});
  EXPECT_NEAR(std::chrono::duration<double>(provider->state().notBefore - now()).count(), 360,
              1e-3);
}

TEST_P(DataFinderProviderTest, AcceptedOrRejectedBatchesAreDeletedAndResetTheBackOff) {
  for (int status : {200, 404}) {
    SCOPED_TRACE(status);
    // The second round must not find segments or a folder state from the first.
    std::filesystem::remove_all(folder());
    auto provider = start();
    provider->setOnline(true);
    provider->consume(records(20));
    provider->state();
    // One failure first, so that the zero checked below shows a reset and not just the starting
    // value. The retry then goes after the first wait of 10 s.
    transport_->reply({503, "", std::nullopt});
    advance(10s, *provider);
    // A 404 ends the batch just as an accepted 200 does: it is deleted, not retried.
    transport_->reply({status, status == 200 ? R"({"e":0,"sc":20})" : "", std::nullopt});
    auto state = provider->state();
    EXPECT_EQ(state.failures, 0);
    EXPECT_EQ(state.storedEvents, 0);
    EXPECT_TRUE(names(folder()).empty());
  }
}

TEST_P(DataFinderProviderTest, GoingOfflineCancelsTheScheduledSend) {
  auto provider = start();
  provider->consume(records(3));
  provider->setOnline(true);
  provider->state();
  EXPECT_TRUE(provider->state().sendScheduled);
  provider->setOnline(false);
  // Far beyond the fifteen seconds, so a send that was still scheduled would show.
  advance(60s, *provider);
  EXPECT_EQ(transport_->sent(), 0u);
  // The records are long overdue by now, yet the send comes one second after the connection
  // returns, not at once.
  provider->setOnline(true);
  advance(999ms, *provider);
  EXPECT_EQ(transport_->sent(), 0u);
  advance(1ms, *provider);
  EXPECT_EQ(transport_->sent(), 1u);

  // Back online while notBefore lies ahead: the send waits for it.
  transport_->reply({500, "", std::nullopt});  // notBefore now + 10 s
  // Going offline and back must not shorten the back-off: the request goes at 9 + 1 = 10 s, not
  // one second after the return.
  provider->setOnline(false);
  provider->setOnline(true);
  advance(9s, *provider);
  EXPECT_EQ(transport_->sent(), 1u);
  advance(1s, *provider);
  EXPECT_EQ(transport_->sent(), 2u);
}

TEST_P(DataFinderProviderTest, StaleAndLateRepliesChangeNothing) {
  auto provider = start();
  provider->setOnline(true);
  provider->consume(records(20, 0));
  provider->consume(records(20, 20));
  provider->state();
  ASSERT_EQ(transport_->waiting(), 1u);
  transport_->reply({200, R"({"e":0})", std::nullopt});
  advance(1s, *provider);
  ASSERT_EQ(transport_->sent(), 2u);
  auto second = provider->state();
  EXPECT_TRUE(second.inFlight);
  // Only the segment in flight is protected; the first was released and deleted with its reply.
  EXPECT_EQ(second.protectedSegments.size(), 1u);

  provider->close();
  EXPECT_TRUE(transport_->closed());
  transport_->reply({200, R"({"e":0})", std::nullopt});  // after close: ignored
  // The late reply was an acceptance, but the provider no longer takes it in and keeps the
  // segment. Events may so be delivered twice across a restart, rather than lost.
  EXPECT_EQ(provider->state().storedEvents, 20);
  provider->consume(records(5, 40));  // dropped silently
  EXPECT_EQ(provider->state().storedEvents, 20);
  // The old provider has to be gone before another one opens the same folder.
  provider.reset();

  // The next start sends the same segment again.
  transport_ = GetParam().make();
  auto again = start();
  again->setOnline(true);
  advance(1s, *again);
  ASSERT_EQ(transport_->sent(), 1u);
  EXPECT_EQ(indexes(transport_->bodies()[0]), range(20, 20));
}

TEST_P(DataFinderProviderTest, ALoneSegmentOfTheLargestSizeGoesOutWhole) {
  std::filesystem::create_directories(folder());
  // The two bytes taken off are for the brackets, so the file is exactly kMaxSegmentBytes long. It
  // has to exist before start() for the provider to find it.
  std::string text = "[" + item(kStartMs, AnalyticsOutbox::kMaxSegmentBytes - 2) + "]";
  writeFile(folder() / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.json", text);
  auto provider = start();
  provider->setOnline(true);
  advance(1s, *provider);
  ASSERT_EQ(transport_->sent(), 1u);
  EXPECT_EQ(transport_->bodies()[0], text);
}

TEST_P(DataFinderProviderTest, ASegmentWhoseFileVanishedIsForgotten) {
  auto provider = start();
  provider->consume(records(5, 0));
  // Puts a second between the two calls, so that the segments differ in age.
  advance(1s, *provider);
  provider->consume(records(5, 5));
  auto files = names(folder());
  ASSERT_EQ(files.size(), 2u);
  // The older one goes behind the provider's back.
  for (const auto& name : files) {
    auto text = slurp(folder() / name);
    // The parameters are a string inside JSON, so their quotes are escaped in the file. Index 0
    // occurs in the first segment alone; the second holds 5 to 9.
    if (text.find("\\\"index\\\":0") != std::string::npos) std::filesystem::remove(folder() / name);
  }
  provider->setOnline(true);
  advance(1s, *provider);
  ASSERT_EQ(transport_->sent(), 1u);
  EXPECT_EQ(indexes(transport_->bodies()[0]), range(5, 5));
  EXPECT_EQ(provider->state().storedSegments, 1u);
}

TEST_P(DataFinderProviderTest, AReadErrorBacksOffAndRetries) {
  auto provider = start();
  provider->consume(records(5));
  // Fails only the next read, so the retry finds the file readable.
  files_.failAt(FaultyFiles::Operation::read);
  provider->setOnline(true);
  advance(1s, *provider);
  EXPECT_EQ(transport_->sent(), 0u);
  EXPECT_EQ(provider->state().failures, 1);
  // A failed read waits 30 s, longer than the 10 s after a first failed reply: nothing goes at 29
  // s, and the request follows at 30.
  advance(29s, *provider);
  EXPECT_EQ(transport_->sent(), 0u);
  advance(1s, *provider);
  EXPECT_EQ(transport_->sent(), 1u);
}

// A folder that refuses changes (read-only, or full) from one start to the
// next while its access rights still say it is writable, as after a
// file-system error: the events recorded meanwhile, kept in memory, reach
// the collector once; the segment on disk waits, as its file could not go
// once delivered, and goes once from the first start whose folder takes
// changes again.
TEST_P(DataFinderProviderTest, ARefusingFolderDeliversEachEventOnce) {
  for (int code : {EROFS, ENOSPC}) {
    SCOPED_TRACE(code);
    std::filesystem::remove_all(folder());
    // One start: it records `recorded`, sends for ten minutes with every
    // batch accepted, and stops. The events it delivered.
    const auto run = [&](const std::vector<AnalyticsRecord>& recorded) {
      // A transport for each start, so that bodies() holds the requests of this run alone.
      transport_ = GetParam().make();
      auto provider = start();
      provider->setOnline(true);
      if (!recorded.empty()) provider->consume(recorded);
      // 40 steps of 15 s are the ten minutes. After each step the replies are given until no
      // request is left waiting.
      for (int step = 0; step < 40; ++step) {
        advance(15s, *provider);
        while (transport_->accept()) provider->state();
      }
      provider->close();
      std::vector<int> delivered;
      for (const auto& body : transport_->bodies()) {
        for (int index : indexes(body)) delivered.push_back(index);
      }
      return delivered;
    };
    {
      // Recorded offline, on disk.
      auto first = start();
      first->consume(records(7, 0));
      first->close();
    }
    files_.refuse(code);
    // Events 0 to 6 are on disk and held back; 7 to 11 could not be written and go from memory.
    EXPECT_EQ(run(records(5, 7)), range(7, 5));
    EXPECT_EQ(run(records(3, 12)), range(12, 3));
    // Only the file from before the refusal: the two runs under it added nothing to the folder.
    EXPECT_EQ(names(folder()).size(), 1u);
    files_.heal();
    EXPECT_EQ(run({}), range(0, 7));
    EXPECT_TRUE(names(folder()).empty());
    // One more start shows that the delivered segment has really gone from disk.
    EXPECT_EQ(run({}), std::vector<int>{});
  }
}

// The folder turns read-only while a batch is in flight, so the delivered
// file cannot go; it takes writes again while the program runs: the file
// goes at the next record or at the close, and the next start sends nothing
// again.
TEST_P(DataFinderProviderTest, ADeliveredSegmentIsNotSentAgainAfterARestart) {
  // Two ways for the leftover file to go: with the next record, or with close() when no record
  // follows.
  for (const bool recordsAgain : {true, false}) {
    SCOPED_TRACE(recordsAgain);
    std::filesystem::remove_all(folder());
    transport_ = GetParam().make();
    auto provider = start();
    provider->consume(records(7, 0));
    provider->setOnline(true);
    advance(1s, *provider);
    ASSERT_EQ(transport_->sent(), 1u);
    // Has to come after the send and before the reply, so that it is the deletion that fails.
    files_.refuse(EROFS);
    ASSERT_TRUE(transport_->accept());
    // Delivered events no longer count as stored, even though their file is still there.
    EXPECT_EQ(provider->state().storedEvents, 0);
    ASSERT_EQ(names(folder()).size(), 1u);

    files_.heal();
    if (recordsAgain) {
      provider->consume(records(3, 7));
      advance(15s, *provider);
      ASSERT_EQ(transport_->sent(), 2u);
      // Events 7 to 9 alone: the file left over from the first batch is not sent along.
      EXPECT_EQ(indexes(transport_->bodies()[1]), range(7, 3));
      ASSERT_TRUE(transport_->accept());
    }
    provider->close();
    provider.reset();
    EXPECT_TRUE(names(folder()).empty());

    transport_ = GetParam().make();
    auto restarted = start();
    restarted->setOnline(true);
    advance(600s, *restarted);
    EXPECT_EQ(transport_->sent(), 0u);
    EXPECT_EQ(restarted->state().storedEvents, 0);
  }
}

TEST_P(DataFinderProviderTest, WithoutAnOutboxConsumeFails) {
  // A plain file where a parent folder is needed, so the provider's folder cannot be made.
  writeFile(temporary_.path() / "blocked", "a file");
  // The `this->` is needed: the local variable hides the method of the same name.
  auto options = this->options();
  options.directory = temporary_.path() / "blocked" / "datafinder";
  DataFinderProvider provider(options);
  EXPECT_FALSE(provider.state().hasOutbox);
  EXPECT_THROW(provider.consume(records(1)), OutboxUnavailableError);
  provider.close();
  // Once closed, the provider drops records silently, with or without an outbox, so the same call
  // no longer throws.
  EXPECT_NO_THROW(provider.consume(records(1)));
}

TEST_P(DataFinderProviderTest, RecordThatIsNotJsonFailsTheWholeCall) {
  auto provider = start();
  auto batch = records(3);
  // Comes last, after three good records, to show that none of them is stored when a later one
  // fails.
  batch.push_back(AnalyticsRecord{"product", "{"});
  EXPECT_ANY_THROW(provider->consume(batch));
  EXPECT_EQ(provider->state().storedEvents, 0);
}

TEST_P(DataFinderProviderTest, SegmentsInFlightAreNeverPrunedWhileTheOutboxOverflows) {
  auto provider = start();
  provider->setOnline(true);
  provider->consume(records(1, 0));
  advance(15s, *provider);
  auto state = provider->state();
  ASSERT_TRUE(state.inFlight);
  ASSERT_EQ(state.protectedSegments.size(), 1u);
  auto guarded = *state.protectedSegments.begin();
  // One segment for each call: with the one in flight that makes 301, against a limit of 256. The
  // one in flight is the oldest, and still its file must stay.
  for (int i = 1; i <= 300; ++i) provider->consume(records(1, i));
  state = provider->state();
  EXPECT_EQ(state.storedSegments, 256u);
  EXPECT_TRUE(std::filesystem::exists(guarded));
  transport_->accept();
  provider->state();
  // The protection ends with the reply, and the delivered file goes.
  EXPECT_FALSE(std::filesystem::exists(guarded));
}

}  // namespace analytics::testing
