// The text the sign-in page shows for what went wrong with the account.
// A pure function; any thread.
#pragma once

#include "account/account_session.h"
#include "design/copy_key.h"

namespace main_window {

// The key of the error line's text; no two errors share one.
design::CopyKey errorKey(account::AccountError error);

}  // namespace main_window
