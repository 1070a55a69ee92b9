/*
 * Checks, with one table for each notice type, that a notice gives the expected key and English
 * wording.
 */
#include "main-window/settings_notice_text.h"

#include "main-window/kind_text_test_support.h"

namespace main_window {
namespace {

using design::CopyKey;

TEST(SettingsNoticeText, EachStorageNoticeReadsAsItsOwnText) {
  using companions::StorageNotice;
  const testing::KindText<StorageNotice> rows[] = {
      {StorageNotice::cleanedUp, CopyKey::cleanDone, "Cleanup complete."},
      {StorageNotice::cleanupFailed, CopyKey::cleanFailed, "Couldn't clean up. Please try again."},
  };
  // noticeKey() is overloaded, so its bare name does not say which function is meant; the lambda
  // settles it by its parameter type.
  testing::expectKindTexts([](StorageNotice notice) { return noticeKey(notice); }, rows);
}

TEST(SettingsNoticeText, ARefusedDockSwitchReadsAsItsText) {
  using companions::PresentationNotice;
  const testing::KindText<PresentationNotice> rows[] = {
      {PresentationNotice::dockSwitchFailed, CopyKey::displaySwitchFailed,
       "Couldn't change the pet in the Dock. Please try again."},
  };
  testing::expectKindTexts([](PresentationNotice notice) { return noticeKey(notice); }, rows);
}

}  // namespace
}  // namespace main_window
