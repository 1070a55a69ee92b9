// Preference patches and the operations of the sync state.
#include "desktop-app/settings.h"

#include <gtest/gtest.h>

namespace desktop_app::settings {
namespace {

// Each builder sets a single field, so a test can tell which field an operation touched.
Preferences size(uint16_t points) {
  Preferences patch;
  patch.size_points = points;
  return patch;
}

Preferences language(std::string code) {
  Preferences patch;
  patch.language = std::move(code);
  return patch;
}

Preferences selection(int64_t id) {
  Preferences patch;
  patch.selected_character_id = id;
  return patch;
}

// Leaves `selected_character_valid` false; a test that needs it true builds RemoteSettings
// directly.
RemoteSettings server(Preferences preferences) { return {std::move(preferences), false}; }

TEST(Preferences, ValidWithinBoundsOfEachSetField) {
  struct Case {
    Preferences patch;
    bool valid;
  };
  // Both size bounds are inclusive: 180 and 480 pass, 179 and 481 fail. Id 0 passes because it
  // means no pet, and "EN" fails because codes are compared byte for byte.
  const Case cases[] = {
      {{}, true},
      {size(180), true},
      {size(480), true},
      {size(179), false},
      {size(481), false},
      {selection(0), true},
      {selection(-1), false},
      {language("system"), true},
      {language("en"), true},
      {language("zh-tr"), true},
      {language("vi"), true},
      {language("EN"), false},
      {language("System"), false},
      {language(""), false},
      {language("fr"), false},
  };
  // The patch's JSON goes into the failure message, since the table rows have no names.
  for (const Case& c : cases) {
    support::json::Writer out;
    c.patch.write(out);
    EXPECT_EQ(c.patch.valid(), c.valid) << out.str();
  }
}

TEST(SyncState, EditRefusesAnEmptyOrInvalidPatchAndChangesNothing) {
  SyncState sync;
  EXPECT_EQ(sync.edit({}).error(), Error::InvalidPreferences);
  EXPECT_EQ(sync.edit(size(100)).error(), Error::InvalidPreferences);
  // Neither refusal may leave a trace: a merge done before the check would show in `local` or
  // `pending`.
  EXPECT_EQ(sync, SyncState());
  ASSERT_TRUE(sync.edit(language("system")).ok());
  EXPECT_EQ(sync.local(), language("system"));
  EXPECT_EQ(sync.pending(), language("system"));
}

TEST(SyncState, BeginsOnlyOnceLoadedWithSomethingPending) {
  SyncState sync;
  ASSERT_TRUE(sync.edit(size(300)).ok());
  // Nothing is loaded yet, so the empty id is not looked at: the answer is success with no upload,
  // not InvalidRequestId.
  auto nothing = sync.begin("");
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, std::nullopt);

  // The pending size keeps the server's preferences from being adopted, hence false, but the call
  // still sets `loaded`, which the uploads below need.
  ASSERT_EQ(sync.remote(server({})).value(), false);
  // From here an upload could start, so the id counts: 0 and 65 bytes are refused, 64 accepted. A
  // refusal must not take `pending`, or the third call would have nothing to send.
  EXPECT_EQ(sync.begin("").error(), Error::InvalidRequestId);
  EXPECT_EQ(sync.begin(std::string(65, 'r')).error(), Error::InvalidRequestId);
  auto started = sync.begin(std::string(64, 'r'));
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(*started, (Submission{std::string(64, 'r'), size(300)}));
  EXPECT_EQ(sync.in_flight(), *started);
  EXPECT_TRUE(sync.pending().empty());
  EXPECT_EQ(sync.begin("another").value(), std::nullopt);
}

TEST(SyncState, AFailedUploadReturnsUnderNewerEdits) {
  SyncState sync;
  // Two fields, so that the merge after the failure can be checked field by field.
  Preferences a = size(300);
  a.language = "ja";
  ASSERT_TRUE(sync.edit(a).ok());
  ASSERT_TRUE(sync.remote(server({})).ok());
  ASSERT_TRUE(sync.begin("r1").ok());
  ASSERT_TRUE(sync.edit(language("ko")).ok());
  // An id other than the one in flight must leave the upload running.
  sync.failed("r0");
  EXPECT_TRUE(sync.in_flight());
  sync.failed("r1");
  EXPECT_FALSE(sync.in_flight());
  // Size 300 returns from the failed patch. The language stays "ko", because the edit made during
  // the upload wins over the patch's "ja".
  Preferences expected = size(300);
  expected.language = "ko";
  EXPECT_EQ(sync.pending(), expected);
  EXPECT_TRUE(sync.loaded());
}

TEST(SyncState, RemoteAdoptsOnlyWithNothingPendingOrInFlight) {
  SyncState sync;
  ASSERT_TRUE(sync.edit(size(200)).ok());
  auto adopted = sync.remote({language("en"), true});
  ASSERT_TRUE(adopted.ok());
  EXPECT_FALSE(*adopted);
  EXPECT_TRUE(sync.loaded());
  EXPECT_EQ(sync.local(), size(200));
  EXPECT_EQ(sync.remote(), (RemoteSettings{language("en"), true}));

  // Starting the upload empties `pending`, so the refusal to adopt on the next line rests on the
  // upload in flight alone.
  ASSERT_TRUE(sync.begin("r").ok());
  EXPECT_FALSE(sync.remote(server(size(300))).value());
  // Completion clears the upload, and with nothing pending the next server settings are adopted:
  // `local` goes to 300.
  ASSERT_TRUE(sync.complete("r", server(size(200))).ok());
  EXPECT_TRUE(sync.remote(server(size(300))).value());
  EXPECT_EQ(sync.local(), size(300));
  EXPECT_EQ(sync.remote(server(size(5))).error(), Error::InvalidPreferences);
}

TEST(SyncState, CompleteIgnoresAnotherUploadEvenWhenInvalid) {
  SyncState sync;
  ASSERT_TRUE(sync.edit(size(200)).ok());
  ASSERT_TRUE(sync.remote(server({})).ok());
  ASSERT_TRUE(sync.begin("r").ok());
  SyncState before = sync;
  // "R" differs from "r" only in case, and size 5 is out of bounds. Success here shows that the id
  // is compared before the settings are checked.
  EXPECT_TRUE(sync.complete("R", server(size(5))).ok());
  EXPECT_EQ(sync, before);
  // With the matching id the same settings are refused, and the upload stays in flight.
  EXPECT_EQ(sync.complete("r", server(size(5))).error(), Error::InvalidPreferences);
  EXPECT_EQ(sync, before);
}

TEST(SyncState, ResumeChecksStoredPatchesAndReturnsTheUpload) {
  // The server's part holds size 5 and resume still succeeds: only `local`, `pending` and the
  // upload's patch are checked.
  SyncState saved(server(size(5)), size(300), language("ko"), Submission{"r", size(250)}, true);
  ASSERT_TRUE(saved.resume().ok());
  EXPECT_FALSE(saved.loaded());
  EXPECT_FALSE(saved.in_flight());
  Preferences pending = size(250);
  pending.language = "ko";
  EXPECT_EQ(saved.pending(), pending);

  // Each state breaks one checked part: `local`, then `pending`, then the upload in flight. The
  // loop copies them because resume changes its object and the list's elements are const.
  for (SyncState bad : {SyncState(server({}), size(5), {}, std::nullopt, false),
                        SyncState(server({}), {}, language("xx"), std::nullopt, false),
                        SyncState(server({}), {}, {}, Submission{"r", selection(-2)}, true)}) {
    SyncState before = bad;
    EXPECT_EQ(bad.resume().error(), Error::InvalidPreferences);
    EXPECT_EQ(bad, before);
  }
}

}  // namespace
}  // namespace desktop_app::settings
