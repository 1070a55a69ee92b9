// The model of the works page: which section is shown, which creation
// filter is selected, which creation or post is open, and the open post's
// detail or its load error. It owns one pager of creations per filter and
// one of posts, decides when they load, and empties them all when the
// signed-in account, its sign-in session or the interface language change
// (the scope "<account id>:<session key>:<locale>").
//
// Each observable property has one ...Changed signal, emitted on every
// assignment. Everything runs on the GUI thread; the detail load runs as a
// task there. A generation counter, raised whenever the preview closes,
// drops the detail of a preview that is no longer open; destroying the
// session cancels the detail load. The provider must outlive the session.
#pragma once

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "account/account_records.h"
#include "design/copy_key.h"
#include "engine-bridge-core/api_error.h"
#include "platform/async-core/clock.h"
#include "platform/async/task_handle.h"
#include "works/works_api.h"
#include "works/works_pager.h"
#include "works/works_records.h"

namespace works {

// What is open on the works page: a creation, shown from its record, or a
// post, whose detail is loaded.
class WorksPreview {
 public:
  static WorksPreview creation(WorkCreation creation) { return WorksPreview(std::move(creation)); }
  static WorksPreview post(std::string id) { return WorksPreview(std::move(id)); }

  const WorkCreation* creation() const { return std::get_if<WorkCreation>(&value_); }
  // The post's id when a post is open.
  const std::string* postID() const { return std::get_if<std::string>(&value_); }
  // "creation:" and the creation's identity, or "post:" and the post's id.
  std::string id() const;

 private:
  explicit WorksPreview(std::variant<WorkCreation, std::string> value) : value_(std::move(value)) {}
  std::variant<WorkCreation, std::string> value_;
};

// The interface text shown for an error, by its kind alone; none for the
// kinds the views show nothing of their own for.
namespace APIErrorPresentation {
std::optional<design::CopyKey> key(const engine_bridge::APIError& error);
}

class WorksSession final : public QObject {
  Q_OBJECT

 public:
  using Preview = WorksPreview;
  using CreationPager = WorksPager<WorkCreation>;
  using PostPager = WorksPager<WorkPost>;

  explicit WorksSession(
      WorksProvider& provider,
      const platform::async::Clock& clock = platform::async::UptimeClock::shared(),
      QObject* parent = nullptr);
  ~WorksSession() override;

  WorksSection section() const { return section_; }
  void setSection(WorksSection section);
  CreationFilter filter() const { return filter_; }
  const std::optional<WorksPreview>& preview() const { return preview_; }
  const std::optional<WorkPost>& detail() const { return detail_; }
  const std::optional<engine_bridge::APIError>& detailError() const { return detailError_; }
  const std::optional<std::string>& scope() const { return scope_; }

  // The pager of the selected filter.
  CreationPager& creations() const { return *creationPages_.at(filter_); }
  CreationPager& creations(CreationFilter filter) const { return *creationPages_.at(filter); }
  PostPager& posts() const { return *posts_; }
  // The open post's id, if a post is open.
  std::optional<std::string> postID() const;

  // Scopes the lists to the account (none when signed out) and locale;
  // a changed scope closes the preview and empties every list.
  void configure(const std::optional<account::LocalAccount>& account, const std::string& locale);
  // Closes the preview and drops the detail.
  void closePreview();
  void selectFilter(CreationFilter filter);
  // Loads the current section's list; nothing while unscoped.
  void load(bool refresh);
  // Refreshes the current section's list when it is stale.
  void enter();
  // Opens a preview; a post's detail is loaded.
  void show(WorksPreview preview);

 signals:
  void sectionChanged();
  void filterChanged();
  void previewChanged();
  void detailChanged();
  void detailErrorChanged();

 private:
  static QCoro::Task<void> loadDetail(QPointer<WorksSession> session, uint64_t generation,
                                      std::string id, platform::async::CancellationToken token);
  void detailFailed(const std::exception_ptr& error);
  void setPreview(std::optional<WorksPreview> preview);
  void setDetail(std::optional<WorkPost> detail);
  void setDetailError(std::optional<engine_bridge::APIError> error);

  WorksProvider& provider_;
  const platform::async::Clock& clock_;
  WorksSection section_ = WorksSection::creations;
  CreationFilter filter_ = CreationFilter::all;
  std::optional<WorksPreview> preview_;
  std::optional<WorkPost> detail_;
  std::optional<engine_bridge::APIError> detailError_;
  std::map<CreationFilter, std::unique_ptr<CreationPager>> creationPages_;
  std::unique_ptr<PostPager> posts_;
  std::optional<std::string> scope_;
  std::optional<platform::async::TaskHandle<void>> detailTask_;
  uint64_t generation_ = 0;
};

}  // namespace works
