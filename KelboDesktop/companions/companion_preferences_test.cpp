/*
 * Covers loading, storing and signalling of CompanionPreferences. The settings tests write raw
 * text under the key, build an object through reopened() and compare records, so what counts is
 * what reached the store and not what an object still holds in memory. The signal test works on a
 * per-pet object and logs the signals by name in the order they arrive.
 */
#include "companions/companion_preferences.h"

#include <gtest/gtest.h>

#include <limits>

#include "companions/settings_file_fixture.h"

namespace companions {
namespace {

using CompanionPreferencesTest = testing::SettingsFileTest;

SavedPreferences record(double size) {
  SavedPreferences saved;
  saved.size = size;
  saved.passThrough = true;
  saved.presentation = app_base::PresentationTarget::dock;
  return saved;
}

TEST_F(CompanionPreferencesTest, LoadsTheStoredRecordRoundedThenClamped) {
  // A size of 179.4 rounds to 179 and is raised to 180, 300.5 rounds away from zero to 301, and a
  // record without a size takes 300. A size that cannot be used costs the whole record, so the
  // pass-through and dock values are lost with it.
  const struct Case {
    const char* stored;
    std::optional<double> size;  // none: the default record
  } cases[] = {
      {R"({"size":500,"passThrough":true,"presentation":"dock"})", 480},
      {R"({"size":179.4,"passThrough":true,"presentation":"dock"})", 180},
      {R"({"size":300.5,"passThrough":true,"presentation":"dock"})", 301},
      {R"({"size":480.5,"passThrough":true,"presentation":"dock"})", 480},
      {R"({"size":-1e308,"passThrough":true,"presentation":"dock"})", 180},
      {R"({"passThrough":true,"presentation":"dock"})", 300},
      {R"({"size":1e999,"passThrough":true,"presentation":"dock"})", std::nullopt},
      {R"({"size":"big","passThrough":true,"presentation":"dock"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    defaults_->setData(CompanionPreferences::kKey, c.stored);
    const CompanionPreferences preferences(false, reopened());
    EXPECT_EQ(preferences.saved(), c.size ? record(*c.size) : SavedPreferences{});
    EXPECT_EQ(preferences.phase(), CompanionPhase::idle);
  }
  // A record written with setText is not picked up, so its 400 does not show; neither that nor a
  // null settings pointer is an error.
  defaults_->setText(CompanionPreferences::kKey, R"({"size":400})");
  EXPECT_EQ(CompanionPreferences(false, reopened()).saved(), SavedPreferences{});
  EXPECT_EQ(CompanionPreferences(false, nullptr).saved(), SavedPreferences{});
}

TEST_F(CompanionPreferencesTest, PersistNotifiesFirstThenStoresOnlyWithDefaults) {
  defaults_->setData(CompanionPreferences::kKey, R"({"size":400})");
  std::vector<std::string> events;
  // The callback logs what is stored at the moment it runs, which is how the order of notifying
  // and writing becomes visible.
  auto persistWith = [&](CompanionPreferences& preferences, SavedPreferences saved) {
    preferences.onPersist = [&] {
      events.push_back(defaults_->data(CompanionPreferences::kKey).value_or(""));
    };
    preferences.setSaved(std::move(saved));
    preferences.persist();
  };

  CompanionPreferences diagnostic(true, defaults_);
  EXPECT_EQ(diagnostic.saved(), SavedPreferences{});
  persistWith(diagnostic, record(200));
  // A given record is taken as it is: 900 is not clamped to 480.
  CompanionPreferences perPet(record(900));
  EXPECT_EQ(perPet.saved().size, 900);
  persistWith(perPet, record(210));
  CompanionPreferences appWide(false, defaults_);
  // A NaN size still notifies, making three events, but is not written, so 400 remains.
  persistWith(appWide, record(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(CompanionPreferences(false, reopened()).saved().size, 400);

  persistWith(appWide, record(220));
  EXPECT_EQ(events.back(), R"({"size":400})");  // onPersist ran before the write
  EXPECT_EQ(CompanionPreferences(false, reopened()).saved(), record(220));
}

TEST_F(CompanionPreferencesTest, EveryAssignmentSignalsItsFieldThenChanged) {
  CompanionPreferences preferences{SavedPreferences{}};
  std::vector<std::string> emitted;
  // The name is captured by value because the parameter is gone by the time a signal fires.
  auto listen = [&](void (CompanionPreferences::*signal)(), std::string name) {
    QObject::connect(&preferences, signal, [&emitted, name] { emitted.push_back(name); });
  };
  listen(&CompanionPreferences::savedChanged, "saved");
  listen(&CompanionPreferences::statsChanged, "stats");
  listen(&CompanionPreferences::phaseChanged, "phase");
  listen(&CompanionPreferences::storageNoticeChanged, "storageNotice");
  listen(&CompanionPreferences::cleaningChanged, "cleaning");
  listen(&CompanionPreferences::changed, "changed");

  // The idle phase and cleaning false equal the initial values, so even the first assignment
  // changes nothing there and must still signal.
  const struct Case {
    const char* field;
    std::function<void()> assign;
  } cases[] = {
      {"saved", [&] { preferences.setSaved({}); }},
      {"stats",
       [&] {
         preferences.setStats(engine_bridge::StorageStats{1, 2, 3, 4, 5});
       }},
      {"phase", [&] { preferences.setPhase(CompanionPhase::idle); }},
      {"storageNotice", [&] { preferences.setStorageNotice(StorageNotice::cleanedUp); }},
      {"cleaning", [&] { preferences.setCleaning(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    emitted.clear();
    c.assign();
    c.assign();  // the same value again still signals
    EXPECT_EQ(emitted, (std::vector<std::string>{c.field, "changed", c.field, "changed"}));
  }
  EXPECT_EQ(preferences.storageNotice(), StorageNotice::cleanedUp);
  EXPECT_EQ(preferences.stats()->objects, 5u);
}

}  // namespace
}  // namespace companions
