/*
 * Plays update sessions against the provider and compares the state it holds and reports, and the
 * answers the framework gets. The fixture builds a provider over a temporary resource folder, with
 * a scripted updater and a hand-moved clock; make() swaps in a fresh one, so a table of cases can
 * run in one test. Tests that need driver calls in an order of their own replace it with a
 * provider on DirectUpdater. The tests at the end need no fixture: they call the static rules
 * directly or put one question to a provider of their own.
 */
#include "update/feed_update_provider.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/update/feed_updater.h"
#include "platform/update/scripted_update_driver.h"

namespace update {
namespace {

namespace fw = platform::update;
using std::chrono::milliseconds;
using Phase = UpdatePhase;

// The port is spelled out because it is part of the origin: an https URL on the same host without
// one means 443 and must be refused.
constexpr char kFeed[] = "https://updates.example:8443/feed";

// A resource folder whose Info.plist names `feed` (none leaves the key out).
platform::resources::ResourceFolder resourcesWithFeed(const QTemporaryDir& folder,
                                                      std::optional<std::string> feed) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the folder is used. The feed text goes in unescaped and must hold no XML markup
  // characters.
  std::ofstream(folder.filePath("Info.plist").toStdString())
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
      << (feed ? "<key>" + std::string(fw::kFeedURLKey) + "</key><string>" + *feed + "</string>"
               : "")
      << "</dict></plist>";
  return platform::resources::ResourceFolder::withResources(folder.path().toStdString());
}

// The default URL lies within the feed's origin, so verifyItem lets it pass. The tags and white
// space around the description get stripped: build "101" ends up with the notes "Notes of 101".
fw::FeedItem item(const std::string& build, std::string url = std::string(kFeed) + "/a.tar.xz") {
  fw::FeedItem found;
  found.displayVersion = "1." + build;
  found.version = build;
  found.description = " <p>Notes of " + build + "</p>\n";
  found.fileURL = std::move(url);
  return found;
}

// Links are given outermost first but built from the last one up, since each error holds the one
// below it. At least one link is needed, as the result is read through the last pointer made.
fw::UpdateError chain(std::vector<std::pair<std::string, int64_t>> links) {
  std::shared_ptr<const fw::UpdateError> below;
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    below =
        std::make_shared<fw::UpdateError>(fw::UpdateError{link->first, link->second, "", below});
  }
  return *below;
}

// An updater that lets a test call the driver in any order.
struct DirectUpdater final : fw::Updater {
  std::optional<fw::UpdateError> start() override { return std::nullopt; }
  // With this true, a check raises the provider's generation; as checkForUpdates does nothing, the
  // phase stays where the test put it.
  bool canCheckForUpdates() const override { return true; }
  void checkForUpdates() override {}

  // The driver is handed out through a pointer because the provider inherits UserDriver privately,
  // so a test cannot call those methods on the provider itself. The pointer is good only while the
  // provider lives.
  static fw::UpdaterFactory factory(fw::UserDriver** driver) {
    return [driver](fw::UserDriver& given, fw::UpdaterDelegate&) -> std::unique_ptr<fw::Updater> {
      *driver = &given;
      return std::make_unique<DirectUpdater>();
    };
  }
};

class FeedProvider : public ::testing::Test {
 protected:
  void SetUp() override { make(kFeed); }

  // Destroys the old provider before clearing reports_, so that nothing it might report on the way
  // out is left for the next case. The listener is set before start(), so a failed start would be
  // recorded.
  void make(std::optional<std::string> feed) {
    provider_.reset();
    reports_.clear();
    provider_ = std::make_unique<FeedUpdateProvider>(resourcesWithFeed(folder_, std::move(feed)),
                                                     fw::ScriptedUpdater::factory(&updater_),
                                                     [this] { return now_; });
    provider_->setChanged([this](const UpdateState& state) { reports_.push_back(state); });
    provider_->start();
  }

  const UpdateState& state() const { return provider_->state(); }
  Phase phase() const { return state().phase; }
  std::optional<QString> build() const {
    return state().release ? std::optional(state().release->build) : std::nullopt;
  }

  // Plays a check that finds `found`, then accepts the download.
  void downloadOf(const fw::FeedItem& found) {
    provider_->check();
    updater_->find(found);
    provider_->download();
  }

  QTemporaryDir folder_;
  // Moves only when a test sets it, so throttling does not depend on how fast the test runs.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::unique_ptr<FeedUpdateProvider> provider_;
  // Owned by the provider, so each make() replaces it and a copy must not be kept across one.
  fw::ScriptedUpdater* updater_ = nullptr;
  std::vector<UpdateState> reports_;
};

// Each row plays a flow on a fresh provider and gives the state it must end in. An empty build
// means no release is kept.
TEST_F(FeedProvider, FollowsEachFlowOfTheFramework) {
  struct Flow {
    const char* name;
    std::function<void(FeedUpdateProvider&, fw::ScriptedUpdater&)> play;
    Phase phase;
    std::optional<UpdateFailure> failure;
    std::optional<QString> build;
    bool canCancel;
  } flows[] = {
      {"check started", [](auto& p, auto&) { p.check(); }, Phase::checking, {}, {}, true},
      {"found",
       [](auto& p, auto& u) {
         p.check();
         u.find(item("101"));
       },
       Phase::available,
       {},
       "101",
       false},
      {"found at stage 2",
       [](auto& p, auto& u) {
         p.check();
         u.find(item("101"), 2);
       },
       Phase::ready,
       {},
       "101",
       false},
      {"nothing newer",
       [](auto& p, auto& u) {
         p.check();
         u.findNothing();
       },
       Phase::current,
       {},
       {},
       false},
      {"check failed",
       [](auto& p, auto& u) {
         p.check();
         u.fail(chain({{fw::kURLErrorDomain, 99}}));
       },
       Phase::failed,
       UpdateFailure::network,
       {},
       false},
      {"information only",
       [](auto& p, auto& u) {
         auto info = item("101");
         info.informationOnly = true;
         p.check();
         u.find(info);
       },
       Phase::failed,
       UpdateFailure::configuration,
       {},
       false},
      {"file on another port",
       [](auto& p, auto& u) {
         p.check();
         u.find(item("101", "https://updates.example/a"));
       },
       Phase::failed,
       UpdateFailure::verification,
       {},
       false},
      {"downloading",
       [](auto& p, auto& u) {
         p.check();
         u.find(item("101"));
         p.download();
       },
       Phase::downloading,
       {},
       "101",
       true},
      {"preparing",
       [](auto& p, auto& u) {
         p.check();
         u.find(item("101"));
         p.download();
         u.startExtraction();
       },
       Phase::preparing,
       {},
       "101",
       false},
      {"ready",
       [](auto& p, auto& u) {
         p.check();
         u.find(item("101"));
         p.download();
         u.startExtraction();
         u.becomeReady();
       },
       Phase::ready,
       {},
       "101",
       false},
      {"installing",
       [](auto& p, auto& u) {
         p.check();
         u.find(item("101"), 2);
         p.install();
       },
       Phase::restarting,
       {},
       "101",
       false},
      {"download failed out of space",
       [](auto& p, auto& u) {
         p.check();
         u.find(item("101"));
         p.download();
         // The outer error alone would give network; the out-of-space error below it wins. The
         // release survives the failure.
         u.fail(chain({{fw::kUpdateErrorDomain, fw::kDownload},
                       {fw::kFileSystemErrorDomain, fw::kOutOfSpace}}));
       },
       Phase::failed, UpdateFailure::storage, "101", false},
      {"cancelled check",
       [](auto& p, auto&) {
         // No release is known yet, so cancelling falls back to idle; in the next row one is, and
         // it falls back to available.
         p.check();
         p.cancel();
       },
       Phase::idle,
       {},
       {},
       false},
      {"cancelled download",
       [](auto& p, auto& u) {
         p.check();
         u.find(item("101"));
         p.download();
         p.cancel();
       },
       Phase::available,
       {},
       "101",
       false},
      {"background find",
       [](auto&, auto& u) { u.findInBackground(item("102")); },
       Phase::available,
       {},
       "102",
       false},
      {"background failure",
       [](auto&, auto& u) {
         // No user check came before, so initiated_ is false and the failure leaves the state
         // idle.
         u.failInBackground(chain({{fw::kURLErrorDomain, 1}}));
       },
       Phase::idle,
       {},
       {},
       false},
  };
  for (const auto& flow : flows) {
    SCOPED_TRACE(flow.name);
    make(kFeed);
    flow.play(*provider_, *updater_);
    EXPECT_EQ(phase(), flow.phase);
    EXPECT_EQ(state().failure, flow.failure);
    EXPECT_EQ(build(), flow.build);
    EXPECT_EQ(state().canCancel, flow.canCancel);
    // A flow that ends idle may have reported nothing at all; for any other phase a report is
    // required. The last report must match the state, so a change made without one would show.
    ASSERT_FALSE(reports_.empty() && flow.phase != Phase::idle);
    if (!reports_.empty()) {
      EXPECT_EQ(reports_.back(), state());
    }
    EXPECT_EQ(updater_->record().staleCalls, 0);
  }
}

TEST_F(FeedProvider, AnswersTheFrameworkOnlyAsTheUserAsks) {
  auto info = item("101");
  info.informationOnly = true;
  provider_->check();
  updater_->find(info);
  EXPECT_EQ(updater_->record().choices, std::vector{fw::UpdateChoice::dismiss});

  make(kFeed);
  downloadOf(item("101"));
  updater_->startExtraction();
  updater_->becomeReady();
  provider_->install();
  // The first install answers the find, from download(); the second answers readyToInstall, from
  // install().
  EXPECT_EQ(updater_->record().choices,
            (std::vector{fw::UpdateChoice::install, fw::UpdateChoice::install}));
  EXPECT_EQ(updater_->record().terminations, 1);

  // Nothing is installed unasked, and cancel does nothing where it cannot.
  make(kFeed);
  provider_->check();
  updater_->find(item("101"));
  // canCancel is false for a found update and the phase is not ready, so both calls return at once
  // and the find stays unanswered.
  provider_->cancel();
  provider_->install();
  EXPECT_EQ(phase(), Phase::available);
  EXPECT_TRUE(updater_->record().choices.empty());
}

TEST_F(FeedProvider, DownloadAfterAFailureChecksAgainForTheSameBuild) {
  for (const bool sameBuild : {true, false}) {
    SCOPED_TRACE(sameBuild);
    make(kFeed);
    downloadOf(item("101"));
    updater_->fail(chain({{fw::kUpdateErrorDomain, fw::kDownload}}));
    ASSERT_EQ(phase(), Phase::failed);
    // The release outlived the failure, so its build 101 is remembered for the check that follows.
    // That makes two user checks: the one in downloadOf() and this.
    provider_->download();
    EXPECT_EQ(phase(), Phase::checking);
    EXPECT_EQ(updater_->record().userChecks, 2);
    updater_->find(item(sameBuild ? "101" : "102"));
    EXPECT_EQ(phase(), sameBuild ? Phase::downloading : Phase::available);
    // With the same build the provider answers the find itself, adding a second install; with 102
    // there is only the answer from before the failure.
    EXPECT_EQ(updater_->record().choices.size(), sameBuild ? 2u : 1u);
  }
  // After a cancelled download the reply is gone: download checks again.
  make(kFeed);
  downloadOf(item("101"));
  provider_->cancel();
  provider_->download();
  EXPECT_EQ(phase(), Phase::checking);
  EXPECT_EQ(updater_->record().userChecks, 2);
}

TEST_F(FeedProvider, EndsAnUpdateAsTheDismissalFindsIt) {
  // A found update the user left alone, closed by a new check.
  provider_->check();
  updater_->find(item("101"));
  // The old session is closed before the new check starts, and the provider then has a release but
  // no cancel to explain the end. The reports thus finish with failed, then checking, so the
  // failure is the last but one.
  provider_->check();
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_EQ(reports_[reports_.size() - 2].phase, Phase::failed);
  EXPECT_EQ(reports_[reports_.size() - 2].failure, UpdateFailure::network);
  EXPECT_EQ(phase(), Phase::checking);
  // After nothing newer was found, the dismissal changes nothing.
  updater_->findNothing();
  EXPECT_EQ(phase(), Phase::current);
  EXPECT_EQ(reports_.back().phase, Phase::current);
}

TEST_F(FeedProvider, FailsConfigurationWhenTheUpdaterCannotStart) {
  provider_.reset();
  // Built by hand because the error has to be in the updater before start(). No listener is set,
  // so the failure is read from state().
  provider_ = std::make_unique<FeedUpdateProvider>(
      resourcesWithFeed(folder_, kFeed),
      [this](fw::UserDriver& driver,
             fw::UpdaterDelegate& delegate) -> std::unique_ptr<fw::Updater> {
        auto made = std::make_unique<fw::ScriptedUpdater>(driver, delegate);
        made->startError = fw::UpdateError::framework(fw::kConfiguration, "not self-contained");
        updater_ = made.get();
        return made;
      });
  provider_->start();
  EXPECT_EQ(phase(), Phase::failed);
  EXPECT_EQ(state().failure, UpdateFailure::configuration);
  provider_->check();
  EXPECT_EQ(updater_->record().userChecks, 0);
}

TEST_F(FeedProvider, RefusesItemsOutsideTheFeedsOrigin) {
  // In the row whose notes have a query the file alone would pass, so the refusal must come from
  // the notes. Without a feed URL there is no origin to compare with, which counts as a refusal
  // too.
  struct Case {
    const char* name;
    std::optional<std::string> feed;
    std::optional<std::string> file;
    std::optional<std::string> notes;
    bool passes;
  } cases[] = {
      {"same origin", kFeed, "https://updates.example:8443/a", "https://updates.example:8443/n",
       true},
      {"no file", kFeed, {}, {}, false},
      {"http file", kFeed, "http://updates.example:8443/a", {}, false},
      {"other port", kFeed, "https://updates.example:9443/a", {}, false},
      {"notes with a query", kFeed, "https://updates.example:8443/a",
       "https://updates.example:8443/n?x", false},
      {"no feed URL", {}, "https://updates.example:8443/a", {}, false},
      {"feed URL that does not parse", "https://exa mple/%zz", "https://exa mple/a", {}, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    make(test.feed);
    auto found = item("101");
    found.fileURL = test.file;
    found.releaseNotesURL = test.notes;
    provider_->check();
    updater_->find(found);
    EXPECT_EQ(phase(), test.passes ? Phase::available : Phase::failed);
    if (!test.passes) {
      EXPECT_EQ(state().failure, UpdateFailure::verification);
    }
  }
}

TEST_F(FeedProvider, PublishesProgressAtMostFourTimesASecond) {
  downloadOf(item("101"));
  updater_->expectLength(1000);
  // With 1000 bytes expected, 100 give 0.1 at 0 ms. The chunks at 100 and 249 ms are counted but
  // not shown, so at 350 ms the value jumps to 400/1000 = 0.4. At 700 ms 2400/1000 is clamped to
  // 1.0.
  struct Step {
    int atMilliseconds;
    uint64_t bytes;
    std::optional<double> published;  // of the state after the step
  } steps[] = {{0, 100, 0.1}, {100, 100, 0.1}, {249, 100, 0.1}, {350, 100, 0.4}, {700, 2000, 1.0}};
  const auto start = now_;
  for (const auto& step : steps) {
    now_ = start + milliseconds(step.atMilliseconds);
    updater_->receive(step.bytes);
    EXPECT_EQ(state().progress, step.published) << step.atMilliseconds;
  }
  // Unknown length: none; extraction fractions are clamped, NaN gives 0.
  make(kFeed);
  downloadOf(item("101"));
  updater_->receive(5);
  EXPECT_EQ(state().progress, std::nullopt);
  EXPECT_EQ(reports_.back().phase, Phase::downloading);
  updater_->startExtraction();
  for (const auto& [fraction, published] : std::vector<std::pair<double, double>>{
           {-0.5, 0.0}, {std::nan(""), 0.0}, {1.5, 1.0}, {0.5, 0.5}}) {
    // Exactly the interval is enough, since only a shorter gap is dropped; without this step the
    // fractions would be swallowed.
    now_ += milliseconds(250);
    updater_->extract(fraction);
    EXPECT_EQ(state().progress, published);
  }
}

TEST_F(FeedProvider, ReceivedBytesSaturate) {
  downloadOf(item("101"));
  updater_->expectLength(10);
  // Fills the counter, so the second chunk finds room for 0 more bytes. The ratio to 10 is far
  // above 1 and is clamped.
  updater_->receive(std::numeric_limits<uint64_t>::max());
  now_ += milliseconds(300);
  updater_->receive(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(state().progress, 1.0);
}

TEST_F(FeedProvider, DropsRepliesKeptFromAnEarlierGeneration) {
  fw::UserDriver* driver = nullptr;
  provider_ = std::make_unique<FeedUpdateProvider>(resourcesWithFeed(folder_, kFeed),
                                                   DirectUpdater::factory(&driver));
  std::vector<fw::UpdateChoice> answered;
  // Stage 1 gives the available phase, and the find raises the generation to 1, which the kept
  // reply carries. The check below makes it 2.
  driver->updateFound(item("101"), {1},
                      [&](fw::UpdateChoice choice) { answered.push_back(choice); });
  // A check the provider starts raises the generation; the kept reply is
  // stale though the phase is still available.
  provider_->check();
  // Still finds a kept reply and calls it; the wrapper compares 1 with 2 and passes nothing on.
  provider_->download();
  EXPECT_TRUE(answered.empty());
  // A fresh reply passes.
  driver->updateFound(item("102"), {1},
                      [&](fw::UpdateChoice choice) { answered.push_back(choice); });
  provider_->download();
  EXPECT_EQ(answered, std::vector{fw::UpdateChoice::install});
}

TEST_F(FeedProvider, TakesReleaseNotesWithinTheLimitAndInUTF8) {
  fw::UserDriver* driver = nullptr;
  provider_ = std::make_unique<FeedUpdateProvider>(resourcesWithFeed(folder_, kFeed),
                                                   DirectUpdater::factory(&driver));
  int reports = 0;
  provider_->setChanged([&](const UpdateState&) { ++reports; });
  // Without a release the notes are dropped, but the state is reported.
  driver->releaseNotesLoaded("early");
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(state().release);
  driver->updateFound(item("101"), {1}, [](fw::UpdateChoice) {});
  const QString kept = "Notes of 101";
  // The order counts: the refused cases come first, while the notes are still those of the find.
  // The full-size case is a tagged x of 8 bytes and 65,528 of y; without the tags, 65,529
  // characters are cut to 4000, an x and 3999 y.
  struct Case {
    const char* name;
    std::string data;
    QString notes;
  } cases[] = {
      {"one byte over 65,536", std::string(65'537, 'z'), kept},
      {"not UTF-8", "caf\xe9", kept},
      {"exactly 65,536 bytes", "<b>x</b>" + std::string(65'536 - 8, 'y'), "x" + QString(3999, 'y')},
      {"plain", "  <p>new notes</p>\n", "new notes"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    driver->releaseNotesLoaded(test.data);
    EXPECT_EQ(state().release->notes, test.notes);
  }
}

TEST(FeedProviderRules, ClassifiesErrorChains) {
  const std::string framework = fw::kUpdateErrorDomain;
  const std::string url = fw::kURLErrorDomain;
  const std::string files = fw::kFileSystemErrorDomain;
  // Eight URL errors put the signature error ninth, beyond the depth classify() looks at, so the
  // answer stays network.
  std::vector<std::pair<std::string, int64_t>> nine(8, {url, 5});
  nine.push_back({framework, fw::kSignature});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> links;
    UpdateFailure failure;
  } cases[] = {
      {"download alone", {{framework, fw::kDownload}}, UpdateFailure::network},
      {"URL loading", {{url, 3}}, UpdateFailure::network},
      {"URL over out of space", {{url, 3}, {files, fw::kOutOfSpace}}, UpdateFailure::storage},
      {"signature", {{framework, fw::kSignature}}, UpdateFailure::verification},
      {"validation under download",
       {{framework, fw::kDownload}, {framework, fw::kValidation}},
       UpdateFailure::verification},
      {"other file-system error", {{files, 13}}, UpdateFailure::installation},
      {"installer", {{framework, fw::kInstallerLaunch}, {files, 2}}, UpdateFailure::installation},
      {"signature ninth", nine, UpdateFailure::network},
      {"domain spelled otherwise",
       {{"APP.KELBO.UPDATE", fw::kSignature}},
       UpdateFailure::installation},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(FeedUpdateProvider::classify(chain(test.links)), test.failure);
  }
}

TEST(FeedProviderRules, MakesPlainNotes) {
  // Each of these strings is several QChars long but one grapheme cluster, so 4000 of them must be
  // kept whole; a cut by length would keep fewer.
  const QString family =
      QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  const QString accented = QString::fromUtf8("e\xCC\x81");
  // Entities stay as written, and an empty pair of brackets is no tag. The texts over the limit go
  // one cluster past it, so exactly one is dropped.
  struct Case {
    QString text;
    QString notes;
  } cases[] = {
      {"  <p>word</p>\n", "word"},
      {"<a href=\"x\">link</a> &amp; <br/>more", "link &amp; more"},
      {"a < b > c", "a  c"},
      {"<>kept", "<>kept"},
      {QString(4001, 'n'), QString(4000, 'n')},
      {family.repeated(4001), family.repeated(4000)},
      {accented.repeated(4000) + "x", accented.repeated(4000)},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(FeedUpdateProvider::plainNotes(test.text), test.notes)
        << test.text.left(40).toStdString();
  }
}

TEST(FeedProviderRules, AnswersThePermissionQuestionAtOnce) {
  QTemporaryDir folder;
  fw::ScriptedUpdater* updater = nullptr;
  FeedUpdateProvider provider(resourcesWithFeed(folder, kFeed),
                              fw::ScriptedUpdater::factory(&updater));
  // Counts reports, so the last check can show that the answer goes back without a state being
  // published.
  int reports = 0;
  provider.setChanged([&](const UpdateState&) { ++reports; });
  updater->askPermission();
  ASSERT_TRUE(updater->record().permission);
  EXPECT_TRUE(updater->record().permission->automaticChecks);
  EXPECT_FALSE(updater->record().permission->sendSystemProfile);
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace update
