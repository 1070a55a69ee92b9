/*
 * Checks the value types behind the update feature: the spellings of the enums, the equality and
 * entry rule of UpdateState, the provider that does nothing, and the policy that decides which
 * URLs a feed may lead to. The tests share no state; each builds its own values, several of them
 * as tables of cases whose failure message names the case. The phase tests cast loop indices to
 * UpdatePhase, so they depend on the enum's numbering from 0 to 9.
 */
#include "update/update_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace update {
namespace {

using app_base::fromRawValue;
using app_base::rawValue;

TEST(UpdateRawValues, RoundTripExactlyAndRefuseOtherSpellings) {
  // The list stands in enum order, since index i is cast to UpdatePhase: 0 is "disabled", 3 is
  // "available", 9 is "failed". Inserting a phase before the end shifts the later ones and fails
  // here.
  const std::vector<std::string_view> phases{"disabled",    "idle",      "checking", "available",
                                             "downloading", "preparing", "ready",    "restarting",
                                             "current",     "failed"};
  for (size_t i = 0; i < phases.size(); ++i) {
    EXPECT_EQ(rawValue(static_cast<UpdatePhase>(i)), phases[i]);
    EXPECT_EQ(fromRawValue<UpdatePhase>(phases[i]), static_cast<UpdatePhase>(i));
  }
  EXPECT_EQ(rawValue(UpdateAction::check), "check");
  EXPECT_EQ(rawValue(UpdateAction::restart), "restart");
  EXPECT_EQ(rawValue(UpdateFailure::verification), "verification");
  EXPECT_EQ(rawValue(UpdateFailure::configuration), "configuration");
  EXPECT_EQ(fromRawValue<UpdateAction>("download"), UpdateAction::download);
  EXPECT_EQ(fromRawValue<UpdateFailure>("storage"), UpdateFailure::storage);

  // Lookup is by exact spelling, with no case folding and no trimming; an unknown or empty string
  // gives nullopt rather than a default phase.
  for (const std::string_view wrong : {"Ready", "READY", " ready", "ready ", ""}) {
    EXPECT_EQ(fromRawValue<UpdatePhase>(wrong), std::nullopt) << wrong;
  }
  EXPECT_EQ(fromRawValue<UpdateAction>("Cancel"), std::nullopt);
  EXPECT_EQ(fromRawValue<UpdateFailure>("access"), std::nullopt);
}

TEST(UpdateStateValues, EqualityComparesEveryField) {
  const UpdateRelease release{"1.2", "120", "notes"};
  // The base holds a release and a progress, so the edits below can reach into both, and no
  // failure, so that setting one makes a difference.
  const UpdateState base{UpdatePhase::downloading, release, 0.5, std::nullopt, true};

  // The notes may be left out, which equals passing an empty string.
  EXPECT_EQ(UpdateRelease("1.2", "120"), (UpdateRelease{"1.2", "120", ""}));
  EXPECT_NE(release, (UpdateRelease{"1.2", "120", "other"}));
  EXPECT_EQ(base, base);

  struct Case {
    const char* name;
    UpdateState other;
  };
  // Copies the base and applies one edit, so each case differs from it in one place and a failure
  // names the part that equality missed.
  auto changed = [&](auto edit) {
    UpdateState state = base;
    edit(state);
    return state;
  };
  const std::vector<Case> cases{
      {"canCancel", changed([](UpdateState& s) { s.canCancel = false; })},
      {"progress absent", changed([](UpdateState& s) { s.progress.reset(); })},
      {"progress value", changed([](UpdateState& s) { s.progress = 0.25; })},
      {"failure", changed([](UpdateState& s) { s.failure = UpdateFailure::network; })},
      {"release notes", changed([](UpdateState& s) { s.release->notes = "x"; })},
      {"release version", changed([](UpdateState& s) { s.release->version = "1.3"; })},
      {"no release", changed([](UpdateState& s) { s.release.reset(); })},
      {"phase", changed([](UpdateState& s) { s.phase = UpdatePhase::preparing; })},
  };
  for (const Case& c : cases) EXPECT_NE(base, c.other) << c.name;
}

// The provider test below relies on these defaults, as it compares the provider's state with a
// fresh UpdateState.
TEST(UpdateStateValues, NewStateIsDisabledAndHidesTheEntry) {
  const UpdateState state;
  EXPECT_EQ(state.phase, UpdatePhase::disabled);
  EXPECT_FALSE(state.release);
  EXPECT_FALSE(state.progress);
  EXPECT_FALSE(state.failure);
  EXPECT_FALSE(state.canCancel);
  EXPECT_FALSE(state.showsEntry());
}

TEST(UpdateStateValues, EntryShowsOnlyWithAReleaseOutsideDisabledIdleAndCurrent) {
  const UpdateRelease release{"2.0", "200"};
  for (size_t i = 0; i < 10; ++i) {
    const auto phase = static_cast<UpdatePhase>(i);
    // With a release, the seven other phases show the entry, for example available (3) and failed
    // (9); without one, no phase does.
    const bool quiet = phase == UpdatePhase::disabled || phase == UpdatePhase::idle ||
                       phase == UpdatePhase::current;
    EXPECT_EQ((UpdateState{phase, release, {}, {}, false}.showsEntry()), !quiet) << i;
    EXPECT_FALSE((UpdateState{phase, {}, {}, {}, false}.showsEntry())) << i;
  }
}

TEST(DisabledUpdateProviderTest, DoesNothingAndNeverReports) {
  DisabledUpdateProvider provider;
  int reports = 0;
  // The callback is set before the calls, so a report from any of them would be counted.
  provider.setChanged([&](const UpdateState&) { ++reports; });
  provider.start();
  provider.check();
  provider.download();
  provider.cancel();
  provider.install();
  EXPECT_EQ(provider.state(), UpdateState());
  EXPECT_EQ(reports, 0);
}

TEST(UpdateOriginPolicyTest, PermitsOnlyHttpsOnTheFeedsHostAndPortWithoutExtras) {
  struct Case {
    const char* feed;
    const char* url;
    bool permitted;
  };
  // The URL's scheme and host are compared as written: an upper-case letter is enough to refuse,
  // and so is :443 when the feed leaves the port out, though it is the default for https. A query,
  // fragment or user name refuses the URL even when the host matches, and a bare "?" counts as a
  // query.
  const std::vector<Case> cases{
      {"https://updates.example.com/feed.json", "https://updates.example.com/a/b.tar.xz", true},
      {"https://updates.example.com/feed.json", "http://updates.example.com/a.tar.xz", false},
      {"https://updates.example.com/feed.json", "HTTPS://updates.example.com/a.tar.xz", false},
      {"https://updates.example.com/feed.json", "Https://updates.example.com/a.tar.xz", false},
      {"https://updates.example.com/feed.json", "https://updates.example.com:443/a", false},
      {"https://updates.example.com/feed.json", "https://other.example.com/a", false},
      {"https://updates.example.com/feed.json", "https://Updates.example.com/a", false},
      {"https://updates.example.com/feed.json", "https://updates.example.com/a?x=1", false},
      {"https://updates.example.com/feed.json", "https://updates.example.com/a?", false},
      {"https://updates.example.com/feed.json", "https://updates.example.com/a#top", false},
      {"https://updates.example.com/feed.json", "https://user@updates.example.com/a", false},
      {"https://updates.example.com/feed.json", "https://user:pw@updates.example.com/a", false},
      {"https://updates.example.com/feed.json", "updates.example.com/a", false},
      {"https://updates.example.com/feed.json", "https:/a", false},
      {"https://updates.example.com/feed.json", "not a url", false},
      // The feed's own scheme is not looked at.
      {"http://updates.example.com/feed.json", "https://updates.example.com/a", true},
      {"HTTPS://UPDATES.example.com/feed.json", "https://updates.example.com/a", false},
      // An explicit port must be named again, and the same.
      {"https://127.0.0.1:8443/feed.json", "https://127.0.0.1:8443/a", true},
      {"https://127.0.0.1:8443/feed.json", "https://127.0.0.1/a", false},
      {"https://127.0.0.1:8443/feed.json", "https://127.0.0.1:8444/a", false},
      {"https://[::1]:8443/feed.json", "https://[::1]:8443/a", true},
      {"https://[::1]:8443/feed.json", "https://[::1]/a", false},
      // Two absent hosts count as equal.
      {"file:///srv/feed.json", "https:/srv/a", true},
      {"file:///srv/feed.json", "https://host/a", false},
      {"https://updates.example.com/feed.json", "https:/a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateOriginPolicy(c.feed).permits(c.url), c.permitted) << c.feed << " " << c.url;
  }
}

}  // namespace
}  // namespace update
