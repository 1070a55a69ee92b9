/*
 * Opens the notice for both causes and checks its wording, that it is not modal, and that its one
 * button closes and deletes it.
 */
#include "main-window/sign_in_unsaved_notice.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"

namespace main_window {
namespace {

using platform::files::WriteRefusal;

TEST(SignInUnsavedNotice, SaysWhyTheSignInWasNotStoredAndGoesWhenClosed) {
  // The language is fixed to English, so the wording below does not depend on the machine's
  // settings.
  design::AppLocalization strings(nullptr, std::filesystem::path(KELBO_RESOURCES),
                                  [] { return std::vector<std::string>{"en"}; });
  const std::pair<WriteRefusal, QString> cases[] = {
      {WriteRefusal::full,
       "Your sign-in couldn't be saved because the disk is full. You'll stay signed in until you "
       "quit, and it will be saved as soon as there's room."},
      {WriteRefusal::readOnly,
       "Your sign-in couldn't be saved because the disk is read-only. You'll stay signed in "
       "until you quit, and it will be saved as soon as the disk accepts changes."},
  };
  for (const auto& [cause, text] : cases) {
    // QPointer turns null when the box is deleted, which the last check of the loop relies on.
    QPointer<QMessageBox> notice = signInUnsavedNotice(strings, cause);
    EXPECT_EQ(notice->text(), text);
    EXPECT_EQ(notice->icon(), QMessageBox::Warning);
    EXPECT_FALSE(notice->isModal());
    notice->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice.data()));
    if (cause == WriteRefusal::full) {
      notice->grab().save(QString(KELBO_SCREENSHOTS) + "/sign-in-unsaved.png");
    }
    ASSERT_EQ(notice->buttons().size(), 1);
    EXPECT_EQ(notice->buttons().front()->text(), "Close");
    notice->buttons().front()->click();
    QTest::qWait(0);
    // WA_DeleteOnClose defers the deletion instead of doing it at once, and the wait above may
    // leave it pending; this call carries it out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notice.isNull());
  }
}

}  // namespace
}  // namespace main_window
