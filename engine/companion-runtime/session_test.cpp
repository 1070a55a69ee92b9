// Opening, leasing, releasing, the confirmation of the first presented clip,
// the slot limit, and stopping and closing.
#include "companion-runtime/session.h"

#include <gtest/gtest.h>

#include "companion-runtime/session_test_support.h"

namespace companion_runtime::session::testing {
namespace {

using local_content::Result;
using local_content::model::Stats;
using Strings = std::vector<std::string>;

// The stats are read before the opening, so the expected "loaded" can be built from what the
// library held before any lease was asked for.
TEST(SessionOpen, WritesLoadedThenPreparesOnlyOnceTheLeaseHasArrived) {
  Harness h;
  const Stats stats = h.call([](Library& library) { return library.stats(); });
  h.open();
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Loaded{h.snapshot(), stats})});
  // Clip 1 already belongs to the batch while its lease is outstanding. The state stays Leasing
  // even if the storage thread has finished, because answers reach the session only through pump.
  ASSERT_EQ(h.session().batch(), std::vector<uint64_t>{1});
  EXPECT_EQ(h.session().slots().at(1).state, SlotState::Leasing);

  h.pump();
  EXPECT_EQ(h.take(), Strings{h.prepare(1, "sit-idle", 1)});
  EXPECT_EQ(h.session().slots().at(1).state, SlotState::Sent);
  EXPECT_EQ(h.leases(), std::vector<uint64_t>{1});
}

TEST(SessionOpen, FailsWithTheTextOfTheFirstStepThatFails) {
  Harness h;
  // Sixty-four hex digits have the form of a SHA-256, so this value gets past the format check and
  // fails in the lookup; "home" below already fails the format check.
  const std::string unknown(64, 'a');
  const std::string missing_snapshot =
      h.worker()
          ->call([&](Library& library) { return library.snapshot_for(unknown, ""); })
          .error()
          .message();
  TempDir scratch;
  write_file(scratch.path() / "file", "not a folder");

  struct Case {
    std::string name;
    std::function<void(protocol::Options&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a route", [](protocol::Options& o) { o.route = "walk"; }, "Unsupported playback option"},
      {"a route is looked at only after the snapshot",
       [&](protocol::Options& o) {
         // Both options are wrong here, and the expected text is the snapshot's, which pins the
         // order of the two checks.
         o.route = "walk";
         o.initial_catalog = unknown;
       },
       missing_snapshot},
      {"an initial catalog that is not installed",
       [&](protocol::Options& o) { o.initial_catalog = unknown; }, missing_snapshot},
      {"an initial catalog that is not a hash",
       [](protocol::Options& o) { o.initial_catalog = "home"; }, "Invalid SHA-256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::Options options = h.options();
    c.change(options);
    // try_open returns nullopt on success, so an opening that wrongly succeeds fails this
    // comparison too.
    EXPECT_EQ(h.try_open(options), c.error);
    EXPECT_TRUE(h.take().empty());
  }
  EXPECT_TRUE(h.leases().empty());
}

TEST(SessionOpen, StartsALibraryOfItsOwnWithoutAStore) {
  TempDir scratch;
  const fs::path catalog = write_fixture(scratch.path() / "fixture", ring_catalog(), "sit");
  auto [inputs, answers] = support::channel::bounded<Input>(128);
  std::vector<std::string> written;
  protocol::Options options;
  options.root = (scratch.path() / "root").string();
  options.catalog = catalog.string();
  options.assets = (scratch.path() / "fixture" / "assets").string();
  options.generation = kGeneration;
  auto emit = [&](protocol::Message m) {
    written.push_back(std::string(protocol::type_name(m.command)));
  };
  {
    // The null store makes the session start its own library from root, catalog and assets. The
    // enclosing block destroys that session before the messages are checked.
    auto opened = Session::open_with_store(options, nullptr, inputs, emit);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->snapshot().source, "home-ring");
    // The lease job of the first clip answers on the channel.
    std::optional<Input> answer = answers.recv();
    ASSERT_TRUE(answer && std::holds_alternative<input::Resolved>(*answer));
    EXPECT_TRUE(std::get<input::Resolved>(*answer).outcome.ok());
  }
  // The answer was taken off the channel by the test and never given to the session, so no
  // "prepare" follows "loaded".
  EXPECT_EQ(written, Strings{"loaded"});

  // A root the library cannot take fails the opening with the library's text.
  write_file(scratch.path() / "file", "");
  options.root = (scratch.path() / "file").string();
  auto refused = Session::open_with_store(options, nullptr, inputs, emit);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            Worker::start(options.root, options.catalog, options.assets).error().message());
}

TEST(SessionOpen, RefusesACatalogWhoseInitialPoseHasNoLoop) {
  // In the ring catalog "stand" is only passed through: "sit-stand" enters it and "stand-lie"
  // leaves it. The harness has already started its library on this catalog, so the refusal comes
  // from opening the session.
  Harness h(Fixture{.initial_pose = "stand"});
  EXPECT_EQ(h.try_open(h.options()), "Invalid graph: UnsafeDestination");
}

TEST(SessionOpen, DrawsADistinctKeyForEverySession) {
  Harness h;
  h.open();
  const uint64_t first = h.session().session_key();
  h.open();
  // The first key is only bounded from below and the second is compared with it, so the test does
  // not depend on how many sessions were opened earlier in the process.
  EXPECT_GE(first, 1u);
  EXPECT_EQ(h.session().session_key(), first + 1);
}

TEST(SessionConfirmation, FirstPresentedClipSwitchesWithEpochZeroAndActivatesTheCatalog) {
  Harness h;
  h.open();
  h.pump();
  h.take();
  h.send("preparing", 1);
  h.send("prepared", 1);
  // Appending clip 1 leaves room to plan clip 2 at once.
  EXPECT_EQ(h.take(), (Strings{h.message(protocol::Append{{1}}), h.prepare(2, "sit-idle", 2)}));
  h.send("prepared", 2);
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Append{{2}})});
  // Appended is not yet presented: the library has no active catalog for this session until the
  // host confirms a clip.
  EXPECT_EQ(h.activated(h.session().session_key()), "");

  // "presented" for the second clip waits for the first one to end.
  h.send("presented", 2);
  EXPECT_TRUE(h.take().empty());
  h.send("presented", 1);
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Switched{0, h.snapshot()})});
  EXPECT_EQ(h.activated(h.session().session_key()), h.snapshot().id);

  // Clip 2 is confirmed when clip 1 ends, but only the first clip switches.
  h.send("ended", 1);
  // The idle bound is one second and a clip runs two, so the end of clip 1 starts the move to
  // "lie". Of its three clips, 3 and 4 are sent for preparation and 5 waits with its lease.
  EXPECT_EQ(types(h.take()), (Strings{"prepare", "prepare"}));
  EXPECT_TRUE(h.session().slots().at(2).presented);
}

TEST(SessionConfirmation, InitialCatalogIsHeldUntilTheFirstConfirmationOrTheStop) {
  for (bool stop_first : {false, true}) {
    SCOPED_TRACE(stop_first ? "stopped" : "presented");
    Harness h;
    protocol::Options options = h.options();
    // Naming the catalog by its id makes the opening take a hold on it, counted once below. Either
    // branch must bring that count back to zero.
    options.initial_catalog = h.snapshot().id;
    h.open(options);
    h.pump();
    EXPECT_EQ(h.holds(h.snapshot().id), 1u);
    if (stop_first) {
      h.send("stop");
    } else {
      h.send("prepared", 1);
      h.send("presented", 1);
      EXPECT_EQ(h.activated(h.session().session_key()), h.snapshot().id);
    }
    EXPECT_EQ(h.holds(h.snapshot().id), 0u);
    EXPECT_FALSE(h.session().held_catalog());
  }
}

TEST(SessionLeases, ReleasedHandsTheLeaseBackOnlyAfterTheClipEnded) {
  Harness h;
  play_first_two_clips(h);
  ASSERT_EQ(h.leases(), (std::vector<uint64_t>{1, 2}));

  // Clip 1 is still queued, so this early release changes nothing; the same event is accepted
  // after "ended".
  h.send("released", 1);
  EXPECT_TRUE(h.session().slots().contains(1));
  EXPECT_EQ(h.leases(), (std::vector<uint64_t>{1, 2}));

  h.send("ended", 1);
  h.send("released", 1);
  EXPECT_FALSE(h.session().slots().contains(1));
  // Ending clip 1 planned the move to "lie": clips 3, 4 and 5.
  EXPECT_EQ(h.leases(), (std::vector<uint64_t>{2, 3, 4, 5}));
}

TEST(SessionLeases, LeaseOfASequenceNoLongerKnownIsHandedBackAtOnce) {
  Harness h;
  h.open();
  h.pump();
  const std::string asset = h.clip("sit-idle").asset_id;
  const std::string catalog = h.snapshot().id;
  // Acquiring directly from the library creates a lease that belongs to no slot, next to lease 1
  // of the opened clip.
  local_content::model::Resolved stray =
      h.call([&](Library& library) { return library.acquire(catalog, asset); });
  ASSERT_EQ(h.leases(), (std::vector<uint64_t>{1, stray.lease}));

  // Sequence 99 was never planned. The move passes the resource to the session, which must hand
  // the lease back without creating a slot.
  h.session().resolved(99, std::move(stray));
  h.pump();
  EXPECT_EQ(h.leases(), std::vector<uint64_t>{1});
  EXPECT_FALSE(h.session().slots().contains(99));
}

TEST(SessionLeases, FailsOnceMoreThanThirtyTwoSlotsAreHeld) {
  // The pet never moves: every batch is one loop.
  Harness h(Fixture{.idle_seconds = 3600});
  h.open();
  h.pump();
  std::vector<std::string> written;
  // Each step either reports a sent clip as prepared or ends the front of the queue. The bound of
  // 200 ends the test even if the session never fails.
  for (int step = 0; step < 200 && !h.session().failed(); ++step) {
    for (std::string& bytes : h.take()) written.push_back(std::move(bytes));
    const Session& s = h.session();
    auto sent = std::ranges::find_if(
        s.slots(), [](const auto& entry) { return entry.second.state == SlotState::Sent; });
    if (sent != s.slots().end()) {
      h.send("prepared", sent->first);
    } else if (!s.queue().empty()) {
      // Played to the end but never released.
      h.send("ended", s.queue().front());
    }
  }
  // The step that fails the session also ends the loop, so its messages are still untaken here.
  for (std::string& bytes : h.take()) written.push_back(std::move(bytes));
  ASSERT_TRUE(h.session().failed());
  // Sequence 33 was planned while 32 slots existed; with 33 the session fails.
  uint64_t last_prepared = 0;
  for (const std::string& bytes : written) {
    json::Value message = json::parse(bytes).value();
    if (message.find("type")->text() == "prepare") {
      last_prepared = json::read_u64(*message.find("sequence")).value();
    }
  }
  EXPECT_EQ(last_prepared, 33u);
  EXPECT_EQ(h.session().slots().size(), 33u);
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(Strings(written.end() - 2, written.end()),
            (Strings{h.message(protocol::Pause{true}),
                     h.message(protocol::Failure{"Native resource releases stopped arriving",
                                                 "resource_release"})}));

  // A failed session forgets every clip the host releases.
  for (uint64_t sequence = 1; sequence <= 33; ++sequence) h.send("released", sequence);
  EXPECT_TRUE(h.session().slots().empty());
  EXPECT_TRUE(h.leases().empty());
}

TEST(SessionStop, StopRetiresTheBatchAndCloseReturnsEveryLease) {
  Harness h;
  play_first_two_clips(h);
  h.send("presented", 1);
  h.send("ended", 1);
  // Clip 1 ended but is not released, 2 is queued, 3 and 4 are being
  // prepared and 5 is leased: a move to "lie" in three clips.
  ASSERT_EQ(types(h.take()), (Strings{"switched", "prepare", "prepare"}));
  ASSERT_EQ(h.session().batch(), (std::vector<uint64_t>{3, 4, 5}));
  ASSERT_EQ(h.leases(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));

  h.send("stop");
  // Only 3 and 4 are discarded, since the host was asked to prepare them. Clip 2 is already
  // appended and 5 was never sent.
  EXPECT_EQ(h.take(), (Strings{h.message(protocol::Discard{{3, 4}}), h.message(protocol::Stop{})}));
  // The clip the host never heard of is handed back at once.
  EXPECT_EQ(h.leases(), (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(h.activated(h.session().session_key()), "");

  // Stopped: only releases count, and no deadline runs.
  h.send("prepared", 3);
  h.send("stop");
  EXPECT_TRUE(h.take().empty());
  EXPECT_FALSE(h.session().wait_timeout());
  // Clip 3 was retired by the stop without being played, so its release alone returns the lease.
  h.send("released", 3);
  EXPECT_EQ(h.leases(), (std::vector<uint64_t>{1, 2, 4}));

  // True means a drained answer will follow. The pump delivers it, and the harness then calls
  // release_remaining, which gives back leases 1, 2 and 4 without any word from the host.
  EXPECT_TRUE(h.session().drain_on_close());
  h.pump();
  EXPECT_TRUE(h.drained());
  EXPECT_TRUE(h.session().slots().empty());
  EXPECT_TRUE(h.leases().empty());
  EXPECT_TRUE(h.take().empty());
}

TEST(SessionStop, LeaseArrivingAfterTheStopIsHandedBack) {
  Harness h;
  h.open();
  // The lease job of clip 1 has not answered yet.
  h.session().event({kGeneration, h.snapshot().id, "stop", 0, false, 0});
  EXPECT_EQ(types(h.take()), (Strings{"loaded", "stop"}));
  // The slot outlives the stop so that the late answer still finds its sequence; the lease is
  // returned when it arrives.
  EXPECT_EQ(h.session().slots().at(1).state, SlotState::Retired);
  h.pump();
  EXPECT_TRUE(h.session().slots().empty());
  EXPECT_TRUE(h.leases().empty());
  EXPECT_TRUE(h.take().empty());
}

TEST(SessionStop, WithoutAStorageThreadJobsFailAndCloseDoesNotWaitForDrained) {
  Harness h;
  h.open();
  h.pump();
  h.take();
  // A job that throws ends the storage thread.
  ASSERT_TRUE(h.worker()->submit([](Library&) { throw std::runtime_error("fault"); }).ok());
  // The throwing job runs asynchronously, so submissions may still be accepted for a while. The
  // loop waits until one is refused.
  while (h.worker()->submit([](Library&) {}).ok()) {
  }
  // The harness's send cannot be used from here on: its pump calls the storage thread and aborts
  // the process when that call fails.
  auto send = [&](const std::string& kind, uint64_t sequence) {
    h.session().event({kGeneration, h.snapshot().id, kind, sequence, false, 0});
  };

  // Failed stats cost only a notice and the session goes on, whereas the failed lease job below
  // ends it with a failure.
  send("stats", 0);
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Notice{"Storage worker stopped"})});
  // Appending clip 1 plans clip 2, whose lease job cannot be queued.
  send("prepared", 1);
  EXPECT_EQ(h.take(), (Strings{h.message(protocol::Append{{1}}), h.message(protocol::Pause{true}),
                               h.message(protocol::Failure{"Storage worker stopped", "runtime"})}));
  // False tells the caller that no drained answer will come, so it must not wait for one. The stop
  // is still written, although the session has already failed.
  EXPECT_FALSE(h.session().drain_on_close());
  EXPECT_EQ(h.take(), Strings{h.message(protocol::Stop{})});
}

}  // namespace
}  // namespace companion_runtime::session::testing
