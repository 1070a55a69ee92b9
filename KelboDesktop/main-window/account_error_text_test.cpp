/*
 * Checks the error texts with a table that pairs each listed error with its expected key and full
 * sentence; one shared helper takes the mapping function and the table together.
 */
#include "main-window/account_error_text.h"

#include "main-window/kind_text_test_support.h"

namespace main_window {
namespace {

TEST(AccountErrorText, EachErrorReadsAsItsOwnText) {
  using account::AccountError;
  using design::CopyKey;
  // The rows follow the order of the switch in errorKey. They spell out the sentences as well as
  // the keys, so rewording a text means changing its row too.
  const testing::KindText<AccountError> rows[] = {
      {AccountError::signInUnavailable, CopyKey::loginUnavailable,
       "Sign-in isn't available right now. Please try again later."},
      {AccountError::signInTimedOut, CopyKey::loginTimedOut,
       "Sign-in timed out. Please try again."},
      {AccountError::signInFailed, CopyKey::loginFailed, "Sign-in failed. Please try again."},
      {AccountError::credentialStorageFailed, CopyKey::credentialStorageError,
       "Your saved sign-in couldn't be accessed. Please sign in again."},
      {AccountError::signedOutLocallyOnly, CopyKey::logoutLocalOnly,
       "You're signed out on this computer, but the server couldn't be reached."},
      {AccountError::sessionExpired, CopyKey::sessionExpired,
       "Your session has expired. Please sign in again."},
  };
  testing::expectKindTexts(errorKey, rows);
}

}  // namespace
}  // namespace main_window
