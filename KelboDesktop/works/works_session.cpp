/*
 * Carries out the page's actions: each one updates the session's state, emits the matching signal
 * and, where needed, starts a load through a pager or the detail task. List loads go through load,
 * which does nothing without a scope, while show starts the detail load itself. A detail result
 * returns through loadDetail, which publishes it only if the token, the session and the generation
 * all still match the time it was started.
 */
#include "works/works_session.h"

#include <utility>

namespace works {

using engine_bridge::APIError;
using platform::async::CancellationToken;
using Kind = APIError::Kind;

// The value holds either a creation or a post id, so postID is not null once creation has returned
// null.
std::string WorksPreview::id() const {
  if (const WorkCreation* shown = creation()) return "creation:" + shown->identity();
  return "post:" + *postID();
}

// The kinds that break out of the switch share the general text. With no default label, a compiler
// can point out a kind added later.
std::optional<design::CopyKey> APIErrorPresentation::key(const APIError& error) {
  using design::CopyKey;
  switch (error.kind()) {
    case Kind::staleSession:
    case Kind::canceled:
    case Kind::closed:
      return std::nullopt;
    case Kind::unauthenticated:
      return CopyKey::loginHelp;
    case Kind::timeout:
      return CopyKey::requestTimedOut;
    case Kind::network:
      return CopyKey::networkError;
    case Kind::disabled:
    case Kind::invalidRequest:
    case Kind::http:
    case Kind::business:
    case Kind::invalidResponse:
    case Kind::responseTooLarge:
    case Kind::busy:
      break;
  }
  return CopyKey::requestFailed;
}

WorksSession::WorksSession(WorksProvider& provider, const platform::async::Clock& clock,
                           QObject* parent)
    : QObject(parent),
      provider_(provider),
      clock_(clock),
      posts_(std::make_unique<PostPager>([](const WorkPost& post) { return post.id; }, clock)) {
  // One pager per filter is made up front, because creations looks them up with at, which throws
  // for a missing key.
  for (CreationFilter filter : kCreationFilters) {
    creationPages_.emplace(
        filter, std::make_unique<CreationPager>(
                    [](const WorkCreation& creation) { return creation.identity(); }, clock));
  }
}

WorksSession::~WorksSession() {
  // The coroutine may still finish later; its QPointer is null by then, so it stops before
  // touching the session.
  if (detailTask_) detailTask_->cancel();
}

void WorksSession::setSection(WorksSection section) {
  section_ = section;
  emit sectionChanged();
}

std::optional<std::string> WorksSession::postID() const {
  if (preview_ && preview_->postID()) return *preview_->postID();
  return std::nullopt;
}

void WorksSession::configure(const std::optional<account::LocalAccount>& account,
                             const std::string& locale) {
  std::optional<std::string> scope;
  if (account) scope = account->id + ":" + account->sessionKey + ":" + locale;
  // Configuring the same scope again keeps the lists and the open preview and emits nothing.
  if (scope == scope_) return;
  scope_ = std::move(scope);
  closePreview();
  for (auto& [filter, pager] : creationPages_) pager->reset();
  posts_->reset();
}

void WorksSession::closePreview() {
  // Raised before any signal goes out, so a load that finishes despite its cancellation can no
  // longer match.
  ++generation_;
  if (detailTask_) detailTask_->cancel();
  detailTask_.reset();
  setPreview(std::nullopt);
  setDetail(std::nullopt);
  setDetailError(std::nullopt);
}

void WorksSession::selectFilter(CreationFilter filter) {
  if (filter == filter_) return;
  // Must come before filter_ changes, since creations() follows filter_ and would otherwise cancel
  // the load of the list being entered.
  creations().cancelLoading();
  filter_ = filter;
  emit filterChanged();
  if (creations().needsRefresh(clock_.now())) load(true);
}

void WorksSession::load(bool refresh) {
  if (!scope_) return;
  WorksProvider* provider = &provider_;
  if (section_ == WorksSection::creations) {
    const CreationFilter filter = filter_;
    creations(filter).load(
        refresh, [provider, filter](std::optional<std::string> cursor, CancellationToken token) {
          return provider->creations(filter, std::move(cursor), std::move(token));
        });
    return;
  }
  posts_->load(refresh, [provider](std::optional<std::string> cursor, CancellationToken token) {
    return provider->posts(std::move(cursor), std::move(token));
  });
}

void WorksSession::enter() {
  const WorksPagerBase& pager =
      section_ == WorksSection::creations ? static_cast<WorksPagerBase&>(creations()) : *posts_;
  if (pager.needsRefresh(clock_.now())) load(true);
}

void WorksSession::show(WorksPreview preview) {
  closePreview();
  // Copied and not moved, because id below points into the local preview.
  setPreview(preview);
  const std::string* id = preview.postID();
  if (!id) return;
  QPointer<WorksSession> self(this);
  detailTask_ = platform::async::TaskHandle<void>::start(
      [self, generation = generation_, id = *id](CancellationToken token) {
        return loadDetail(self, generation, id, std::move(token));
      });
}

// Static, with a QPointer in place of this, because the session may be destroyed while the request
// is awaited. After the await, nothing of the session may be touched before the check.
QCoro::Task<void> WorksSession::loadDetail(QPointer<WorksSession> session, uint64_t generation,
                                           std::string id, CancellationToken token) {
  if (!session || token.isCancelled()) co_return;
  WorksProvider& provider = session->provider_;
  std::exception_ptr failure;
  try {
    WorkPost post = co_await provider.post(std::move(id), token);
    if (token.isCancelled() || !session || session->generation_ != generation) co_return;
    // Dropped before the signal, so a handler that opens another preview does not have its new
    // task cleared here.
    session->detailTask_.reset();
    session->setDetail(std::move(post));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (token.isCancelled() || !session || session->generation_ != generation) co_return;
  session->detailTask_.reset();
  session->detailFailed(failure);
}

void WorksSession::detailFailed(const std::exception_ptr& error) {
  // Stays as it is when the exception is not an APIError, so such failures count as network
  // errors.
  APIError failure(Kind::network);
  try {
    std::rethrow_exception(error);
  } catch (const APIError& apiError) {
    failure = apiError;
  } catch (...) {
  }
  setDetailError(failure);
  const auto& code = failure.businessCode();
  // For these statuses and codes the posts list is emptied as well. It reloads at once only while
  // it is shown; otherwise the next enter finds it in need of a refresh.
  if (failure.status() == 403 || failure.status() == 404 || code == "40300" || code == "40400" ||
      code == "109113") {
    posts_->reset();
    if (section_ == WorksSection::posts) load(true);
  }
}

void WorksSession::setPreview(std::optional<WorksPreview> preview) {
  preview_ = std::move(preview);
  emit previewChanged();
}

void WorksSession::setDetail(std::optional<WorkPost> detail) {
  detail_ = std::move(detail);
  emit detailChanged();
}

void WorksSession::setDetailError(std::optional<APIError> error) {
  detailError_ = std::move(error);
  emit detailErrorChanged();
}

}  // namespace works
