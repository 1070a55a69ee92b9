/*
 * Tests the layout store against a settings file supplied by the fixture: which layouts it
 * accepts, how accounts map to keys, the byte limit, unreadable values, the legacy claim and a
 * store without defaults. Many checks load through a new store over reopened(), so they don't
 * depend on the store that did the saving. Others write raw values under the literal key, which
 * bypasses the checks in save() and exercises those in load() alone. The literal keys also pin the
 * stored key format.
 */
#include "companions/companion_layout_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "companions/settings_file_fixture.h"

namespace companions {
namespace {

using platform::settings::SettingsFile;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using CompanionLayoutStoreTest = testing::SettingsFileTest;

// Builds a layout by position with no dock pet and both flags off, so a case varies only its pets
// and enabled ids.
CompanionLayout layoutWith(std::map<std::string, SavedPreferences> pets,
                           std::vector<int64_t> enabled = {}) {
  return CompanionLayout{"session",    std::move(pets), std::move(enabled),
                         std::nullopt, false,           false};
}

SavedPreferences sized(double size) {
  SavedPreferences preferences;
  preferences.size = size;
  return preferences;
}

SavedPreferences placedAt(double x, double y, std::string display = "main") {
  SavedPreferences preferences;
  preferences.placement = pet_settings::WindowPlacement{std::move(display), x, y};
  return preferences;
}

// Ids start at 1 because a key of "0" is invalid; that way only the count decides whether the
// layout is accepted.
std::map<std::string, SavedPreferences> manyPets(size_t count) {
  std::map<std::string, SavedPreferences> pets;
  for (size_t id = 1; id <= count; ++id) pets[std::to_string(id)] = SavedPreferences{};
  return pets;
}

TEST_F(CompanionLayoutStoreTest, SavesAndLoadsOnlyValidLayouts) {
  // Limits are tested from both sides, such as 128 and 129 pets or sizes 480 and 480.1, so an
  // off-by-one in valid() shows up. The last case has dock pet 77 without an entry and is still
  // valid, since valid() does not look at dockID.
  const struct Case {
    const char* name;
    CompanionLayout layout;
    bool valid;
  } cases[] = {
      {"empty", CompanionLayout{}, true},
      {"128 pets", layoutWith(manyPets(128)), true},
      {"129 pets", layoutWith(manyPets(129)), false},
      {"3 enabled", layoutWith({}, {1, 2, 3}), true},
      {"4 enabled", layoutWith({}, {1, 2, 3, 4}), false},
      {"an id twice", layoutWith({}, {2, 2}), false},
      {"enabled id 0", layoutWith({}, {0}), false},
      {"enabled negative", layoutWith({}, {-4}), false},
      {"key with plus sign", layoutWith({{"+5", {}}}), true},
      {"largest key", layoutWith({{"9223372036854775807", {}}}), true},
      {"key beyond int64_t", layoutWith({{"9223372036854775808", {}}}), false},
      {"key zero", layoutWith({{"0", {}}}), false},
      {"key minus zero", layoutWith({{"-0", {}}}), false},
      {"negative key", layoutWith({{"-3", {}}}), false},
      {"empty key", layoutWith({{"", {}}}), false},
      {"key of letters", layoutWith({{"abc", {}}}), false},
      {"key with trailing letter", layoutWith({{"5a", {}}}), false},
      {"key with a space", layoutWith({{" 5", {}}}), false},
      {"key with inner space", layoutWith({{"1 2", {}}}), false},
      {"sign alone", layoutWith({{"+", {}}}), false},
      {"two signs", layoutWith({{"+-5", {}}}), false},
      {"size 180", layoutWith({{"1", sized(180)}}), true},
      {"size 480", layoutWith({{"1", sized(480)}}), true},
      {"size 179.9", layoutWith({{"1", sized(179.9)}}), false},
      {"size 480.1", layoutWith({{"1", sized(480.1)}}), false},
      {"size infinite", layoutWith({{"1", sized(kInfinity)}}), false},
      {"size NaN", layoutWith({{"1", sized(kNaN)}}), false},
      {"placement off any display", layoutWith({{"1", placedAt(-3, 7, "gone")}}), true},
      {"placement x infinite", layoutWith({{"1", placedAt(kInfinity, 0)}}), false},
      {"placement y NaN", layoutWith({{"1", placedAt(0, kNaN)}}), false},
      {"dock pet with no entry", CompanionLayout{"s", {}, {}, 77, true, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompanionLayoutStore::valid(c.layout), c.valid);
    // Saved first so that a refused save can be told from one that erased the value: with 129
    // pets, loading must still give pet 99 at size 250.
    const CompanionLayout previous = layoutWith({{"99", sized(250)}});
    CompanionLayoutStore store(defaults_);
    store.save(previous, "17");
    store.save(c.layout, "17");
    EXPECT_EQ(CompanionLayoutStore(reopened()).load("17"), c.valid ? c.layout : previous);

    // The same layout written behind the store's back is not loaded either
    // (JSON holds no infinities or NaNs: those are written as null).
    const std::string written = c.layout.encode().dump();
    if (written.find("null") != std::string::npos) continue;
    defaults_->setData("companion.layout.v1.17", written);
    EXPECT_EQ(store.load("17"), c.valid ? std::optional(c.layout) : std::nullopt);
  }
}

TEST_F(CompanionLayoutStoreTest, KeepsOneLayoutPerAccountTextUnchanged) {
  CompanionLayoutStore store(defaults_);
  // The first four would be the same number if parsed, and the fifth does not fit int64_t, so
  // these pass only if the account stays plain text. Each layout carries its account as session
  // key, and all are saved before any is read, so two accounts sharing a key would show up as a
  // wrong session key.
  const char* accounts[] = {"12", "012", "+12", " 12", "9223372036854775808", "", "名前"};
  for (const char* account : accounts) {
    store.save(CompanionLayout{account, {}, {}, std::nullopt, false, false}, account);
  }
  const SettingsFile file(defaults_->file());
  for (const char* account : accounts) {
    SCOPED_TRACE(account);
    const std::optional<std::string> data =
        file.data(std::string("companion.layout.v1.") + account);
    ASSERT_TRUE(data);
    EXPECT_EQ(CompanionLayout::decode(*data).sessionKey, account);
    EXPECT_EQ(CompanionLayoutStore(reopened()).load(account)->sessionKey, account);
  }
  // A text no settings key can hold is neither stored nor read.
  store.save(CompanionLayout{}, "a/b");
  EXPECT_EQ(store.load("a/b"), std::nullopt);
}

TEST_F(CompanionLayoutStoreTest, LimitsTheJsonBytesOnSaveAndLoad) {
  const CompanionLayout empty;
  // Size of the JSON with an empty session key; what ofBytes adds to it comes from the key's
  // characters alone.
  const size_t base = empty.encode().dump().size();
  auto ofBytes = [&](size_t bytes) {
    CompanionLayout layout;
    layout.sessionKey.assign(bytes - base, '"');  // escaped: two bytes each
    // Half as many quotes fill the space, because each is written as a backslash and a quote. With
    // 7 bytes to fill, 3 quotes take 6 and the 'x' below takes the last one.
    layout.sessionKey.resize((bytes - base) / 2);
    if ((bytes - base) % 2 != 0) layout.sessionKey += 'x';
    EXPECT_EQ(layout.encode().dump().size(), bytes);
    return layout;
  };
  CompanionLayoutStore store(defaults_);
  const CompanionLayout largest = ofBytes(CompanionLayoutStore::kMaxLayoutBytes - 1);
  store.save(largest, "1");
  EXPECT_EQ(CompanionLayoutStore(reopened()).load("1"), largest);
  // One byte more than the largest layout reaches the limit itself, which is already too big, so
  // the earlier layout must survive.
  store.save(ofBytes(CompanionLayoutStore::kMaxLayoutBytes), "1");
  EXPECT_EQ(CompanionLayoutStore(reopened()).load("1"), largest);

  // Raw bytes: a valid document padded with spaces to the limit and below.
  const std::string document = CompanionLayout{}.encode().dump();
  for (const size_t size :
       {CompanionLayoutStore::kMaxLayoutBytes - 1, CompanionLayoutStore::kMaxLayoutBytes}) {
    SCOPED_TRACE(size);
    // Whitespace after a JSON document is legal, so the padded text stays decodable and only its
    // length can make load() refuse it.
    defaults_->setData("companion.layout.v1.2",
                       document + std::string(size - document.size(), ' '));
    const bool underLimit = size < CompanionLayoutStore::kMaxLayoutBytes;
    EXPECT_EQ(CompanionLayoutStore(reopened()).load("2").has_value(), underLimit);
  }
}

TEST_F(CompanionLayoutStoreTest, LoadsUnreadableValuesAsNothingAndLeavesThemInPlace) {
  // 200,000 bytes in total, below the 262,144 limit, so the size check lets it through and the
  // refusal has to come from decoding.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const struct Case {
    const char* name;
    std::function<void(SettingsFile&)> store;
  } cases[] = {
      {"garbage bytes",
       [](SettingsFile& d) { d.setData("companion.layout.v1.5", "\xff\x00{\x80"); }},
      {"a text, not data",
       [](SettingsFile& d) {
         // The JSON itself is that of a valid layout; only its being stored as text rather than
         // data makes it unreadable here.
         d.setText("companion.layout.v1.5", CompanionLayout{}.encode().dump());
       }},
      {"a number", [](SettingsFile& d) { d.setNumber("companion.layout.v1.5", 3); }},
      {"missing a required key",
       [](SettingsFile& d) {
         // Lacks "allPaused" and "allHidden", which decode() requires.
         d.setData("companion.layout.v1.5", R"({"sessionKey":"s","pets":{},"enabled":[]})");
       }},
      {"deep nesting within the limit",
       [&](SettingsFile& d) {
         d.setData("companion.layout.v1.5",
                   R"({"sessionKey":"s","pets":{},"enabled":[],"allPaused":false,)"
                   R"("allHidden":false,"extra":)" +
                       deep + "}");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.store(*defaults_);
    const std::shared_ptr<SettingsFile> file = reopened();
    EXPECT_EQ(CompanionLayoutStore(file).load("5"), std::nullopt);
    // load() must not delete or replace what it cannot read.
    EXPECT_TRUE(file->contains("companion.layout.v1.5"));
  }
}

TEST_F(CompanionLayoutStoreTest, GrantsTheLegacyClaimOnceAndRecordsTheAccount) {
  CompanionLayoutStore store(defaults_);
  EXPECT_TRUE(store.claimLegacy("31"));
  EXPECT_FALSE(store.claimLegacy("31"));
  // The marker persists in the file and is not per account, so another account is refused after
  // reopening too.
  EXPECT_FALSE(CompanionLayoutStore(reopened()).claimLegacy("32"));
  EXPECT_EQ(reopened()->text("companion.layout.migrated"), "31");
}

TEST_F(CompanionLayoutStoreTest, WithoutDefaultsLoadsNothingWritesNothingAndNeverClaims) {
  // A real store saves first, so the checks below can tell that the diagnostic store neither reads
  // this layout nor overwrites it.
  CompanionLayoutStore(defaults_).save(CompanionLayout{"kept", {}, {}, 3, false, false}, "4");
  CompanionLayoutStore diagnostic(nullptr);
  diagnostic.save(CompanionLayout{}, "4");
  EXPECT_EQ(diagnostic.load("4"), std::nullopt);
  EXPECT_FALSE(diagnostic.claimLegacy("4"));
  EXPECT_EQ(CompanionLayoutStore(reopened()).load("4")->sessionKey, "kept");
  // The refused claim must leave no marker behind; otherwise a later store with defaults could no
  // longer claim.
  EXPECT_FALSE(reopened()->contains("companion.layout.migrated"));
}

}  // namespace
}  // namespace companions
