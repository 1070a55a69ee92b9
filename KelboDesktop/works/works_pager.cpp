/*
 * Moves a pager's observable state through the start, success, failure, cancel and reset of a
 * load, while the template in the header fetches and stores the items. begin() hands out a
 * generation, the load task checks each page with loops(), and the load ends in finishSuccess() or
 * fail(). Raising the generation is what makes an older task's outcome count for nothing.
 */
#include "works/works_pager.h"

namespace works {

using engine_bridge::APIError;
using Kind = APIError::Kind;

namespace {

// Replies that mean the list is no longer the user's to see.
bool clearsList(const APIError& error) {
  const auto& code = error.businessCode();
  return error.status() == 403 || code == "40300" || code == "40400" || code == "109113";
}

// A continuation whose cursor the service refused.
bool refusesCursor(const APIError& error) {
  return error.status() == 400 || error.businessCode() == "40000";
}

// Rethrowing is the way to look inside an exception_ptr. Anything other than an APIError is
// reported as a network failure.
APIError asAPIError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const APIError& apiError) {
    return apiError;
  } catch (...) {
    return APIError(Kind::network);
  }
}

}  // namespace

WorksPagerBase::WorksPagerBase(const platform::async::Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {}

WorksPagerBase::~WorksPagerBase() {
  if (task_) task_->cancel();
}

void WorksPagerBase::setScrollID(std::optional<std::string> id) {
  scrollID_ = std::move(id);
  emit scrollIDChanged();
}

bool WorksPagerBase::needsRefresh(platform::async::Duration now) const {
  if (!loaded_ || !refreshedAt_) return true;
  // A list exactly 120 s old is still fresh.
  return now - *refreshedAt_ > kFreshFor;
}

std::optional<uint64_t> WorksPagerBase::begin(bool refresh) {
  if (loading_) return std::nullopt;
  if (!refresh && loaded_ && !cursor_) return std::nullopt;
  ++generation_;
  setLoading(true);
  setError(std::nullopt);
  // Without a loaded list there is nothing to continue, so even a plain load is retried as a
  // refresh.
  retryRefresh_ = refresh || !loaded_;
  return generation_;
}

bool WorksPagerBase::loops(const std::optional<std::string>& cursor,
                           const std::optional<std::string>& requested, std::set<std::string>& seen,
                           bool refresh) const {
  if (!cursor) return false;
  // A refresh skips the recorded cursors, since starting again at the first page may rightly
  // return the same ones.
  if (cursor == requested || seen.contains(*cursor) || (!refresh && cursors_.contains(*cursor))) {
    return true;
  }
  seen.insert(*cursor);
  return false;
}

void WorksPagerBase::finishSuccess(std::optional<std::string> next, std::set<std::string> seen,
                                   bool refresh) {
  setCursor(std::move(next));
  if (refresh) {
    cursors_ = seen;
  } else {
    cursors_.insert(seen.begin(), seen.end());
  }
  // With 256 cursors recorded, one more makes 257 and only this load's own remain. seen is copied
  // above, not moved, so that it is still whole here.
  if (cursors_.size() > kMaxCursors) cursors_ = std::move(seen);
  if (refresh) setScrollID(std::nullopt);
  setLoaded(true);
  refreshedAt_ = clock_.now();
  task_.reset();
  // Loading ends last: begin() refuses a load until then, so listeners to the earlier signals
  // can't start one halfway. task_ is emptied before, because a listener to this signal may start
  // a load whose handle a later reset would drop.
  setLoading(false);
}

void WorksPagerBase::fail(uint64_t generation, const platform::async::CancellationToken& token,
                          std::exception_ptr error, bool continuation) {
  // A load that was cancelled or replaced must not touch the state of its successor.
  if (!owns(generation) || token.isCancelled()) return;
  const APIError failure = asAPIError(error);
  if (clearsList(failure)) {
    clearItems();
    setCursor(std::nullopt);
    setLoaded(false);
    retryRefresh_ = true;
  }
  // Continuing would send the refused cursor again, so the retry starts over while the items stay.
  if (continuation && refusesCursor(failure)) retryRefresh_ = true;
  // Cancelled and stale-session loads end quietly; begin() has already cleared the earlier error.
  if (failure.kind() != Kind::canceled && failure.kind() != Kind::staleSession) setError(failure);
  task_.reset();
  setLoading(false);
}

void WorksPagerBase::cancelLoading() {
  stopTask();
  setLoading(false);
}

void WorksPagerBase::reset() {
  stopTask();
  clearItems();
  setCursor(std::nullopt);
  cursors_.clear();
  setError(std::nullopt);
  refreshedAt_.reset();
  setLoading(false);
  setLoaded(false);
  setTrimmed(false);
  setScrollID(std::nullopt);
}

void WorksPagerBase::stopTask() {
  // Cancelling alone is not enough: a fetch may still finish, and its task then fails the owns()
  // check.
  ++generation_;
  if (task_) task_->cancel();
  task_.reset();
}

void WorksPagerBase::setTrimmed(bool trimmed) {
  trimmed_ = trimmed;
  emit trimmedChanged();
}

void WorksPagerBase::setLoading(bool loading) {
  loading_ = loading;
  emit loadingChanged();
}

void WorksPagerBase::setLoaded(bool loaded) {
  loaded_ = loaded;
  emit loadedChanged();
}

void WorksPagerBase::setError(std::optional<APIError> error) {
  error_ = std::move(error);
  emit errorChanged();
}

void WorksPagerBase::setCursor(std::optional<std::string> cursor) {
  cursor_ = std::move(cursor);
  emit cursorChanged();
}

}  // namespace works
