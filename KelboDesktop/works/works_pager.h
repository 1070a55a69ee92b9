// One works list as the views see it: the items loaded so far (at most the
// last 200), whether a load runs, whether the list has loaded, the last
// error, the next page's cursor, whether older items were dropped, and the
// list view's scroll anchor.
//
// A load fetches through the function passed with it, at most 3 requests
// (repeating only over empty pages that name a further page), refuses
// cursors that would loop, merges and de-duplicates by the identity given
// at creation (the first occurrence keeps its place) and maps failures onto
// the observable state. A list is stale when it never loaded or its last
// successful load is more than 120 s old on the monotonic clock given at
// creation.
//
// WorksPagerBase carries the signals (moc takes no templates): each
// observable property has one ...Changed signal, emitted on every
// assignment, unchanged values too. Everything runs on the GUI thread; the
// load runs as a task there, only the awaited fetch works elsewhere. A
// generation counter, raised at every start, cancel and reset, drops the
// results of loads that no longer own the pager; destroying the pager
// cancels its load, whose task then ends without touching it.
#pragma once

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine-bridge-core/api_error.h"
#include "platform/async-core/cancellation.h"
#include "platform/async-core/clock.h"
#include "platform/async/task_handle.h"
#include "works/works_records.h"

namespace works {

class WorksPagerBase : public QObject {
  Q_OBJECT

 public:
  static constexpr size_t kMaxItems = 200;
  static constexpr size_t kMaxCursors = 256;
  static constexpr int kMaxRequests = 3;
  static constexpr std::chrono::seconds kFreshFor{120};

  ~WorksPagerBase() override;

  bool loading() const { return loading_; }
  bool loaded() const { return loaded_; }
  const std::optional<engine_bridge::APIError>& error() const { return error_; }
  const std::optional<std::string>& cursor() const { return cursor_; }
  bool trimmed() const { return trimmed_; }
  const std::optional<std::string>& scrollID() const { return scrollID_; }
  void setScrollID(std::optional<std::string> id);

  // Whether a retry starts again from the first page (true) or continues
  // from the cursor (false).
  bool retryRefresh() const { return retryRefresh_; }
  // The next-page cursors returned since the last refresh or reset.
  const std::set<std::string>& cursors() const { return cursors_; }
  // When the last load succeeded, on the pager's clock.
  const std::optional<platform::async::Duration>& refreshedAt() const { return refreshedAt_; }

  // True when not loaded, or loaded more than 120 s before `now`.
  bool needsRefresh(platform::async::Duration now) const;
  bool needsRefresh() const { return needsRefresh(clock_.now()); }

  // Stops the running load; the list keeps its contents.
  void cancelLoading();
  // Stops the running load and empties the pager; retryRefresh stays.
  void reset();

 signals:
  void itemsChanged();
  void loadingChanged();
  void loadedChanged();
  void errorChanged();
  void cursorChanged();
  void trimmedChanged();
  void scrollIDChanged();

 protected:
  explicit WorksPagerBase(const platform::async::Clock& clock, QObject* parent);

  // The generation of a load that may start, or none when the load is
  // dropped (one runs, or a continuation of a complete list). Marks the
  // load as started.
  std::optional<uint64_t> begin(bool refresh);
  void adopt(platform::async::TaskHandle<void> task) { task_ = std::move(task); }
  bool owns(uint64_t generation) const { return generation == generation_; }

  // Whether the page's cursor would loop; adds it to `seen` when not.
  bool loops(const std::optional<std::string>& cursor, const std::optional<std::string>& requested,
             std::set<std::string>& seen, bool refresh) const;
  // The observable steps of a successful load after the items.
  void finishSuccess(std::optional<std::string> next, std::set<std::string> seen, bool refresh);
  // The failure path of a load of `generation`.
  void fail(uint64_t generation, const platform::async::CancellationToken& token,
            std::exception_ptr error, bool continuation);

  void setTrimmed(bool trimmed);
  virtual void clearItems() = 0;

 private:
  void setLoading(bool loading);
  void setLoaded(bool loaded);
  void setError(std::optional<engine_bridge::APIError> error);
  void setCursor(std::optional<std::string> cursor);
  void stopTask();

  const platform::async::Clock& clock_;
  bool loading_ = false;
  bool loaded_ = false;
  std::optional<engine_bridge::APIError> error_;
  std::optional<std::string> cursor_;
  bool trimmed_ = false;
  std::optional<std::string> scrollID_;
  bool retryRefresh_ = true;
  uint64_t generation_ = 0;
  std::set<std::string> cursors_;
  std::optional<platform::async::Duration> refreshedAt_;
  std::optional<platform::async::TaskHandle<void>> task_;
};

template <typename Item>
class WorksPager final : public WorksPagerBase {
 public:
  using Identity = std::function<std::string(const Item&)>;
  // Fetches the page at the cursor (none: the first page).
  using Fetch = std::function<QCoro::Task<WorksPage<Item>>(std::optional<std::string>,
                                                           platform::async::CancellationToken)>;

  explicit WorksPager(Identity identity,
                      const platform::async::Clock& clock = platform::async::UptimeClock::shared(),
                      QObject* parent = nullptr)
      : WorksPagerBase(clock, parent), identity_(std::move(identity)) {}

  const std::vector<Item>& items() const { return items_; }

  // Returns at once; the load runs as a task. A refresh reloads from the
  // first page and replaces the list; otherwise the load continues from
  // the cursor, or makes the first load. Dropped while a load runs.
  void load(bool refresh, Fetch fetch) {
    const std::optional<std::string> start = refresh ? std::nullopt : cursor();
    const std::optional<uint64_t> generation = begin(refresh);
    if (!generation) return;
    QPointer<WorksPager> self(this);
    adopt(platform::async::TaskHandle<void>::start(
        [self, generation = *generation, start, refresh,
         fetch = std::move(fetch)](platform::async::CancellationToken token) {
          return run(self, generation, start, refresh, fetch, std::move(token));
        }));
  }

 protected:
  void clearItems() override {
    items_.clear();
    emit itemsChanged();
  }

 private:
  struct Fetched {
    std::vector<Item> items;
    std::set<std::string> seen;
    std::optional<std::string> next;
  };

  // The load task. Whether the pager still exists is asked after every
  // await: the task holds it only by a guarded pointer.
  static QCoro::Task<void> run(QPointer<WorksPager> pager, uint64_t generation,
                               std::optional<std::string> start, bool refresh, Fetch fetch,
                               platform::async::CancellationToken token) {
    if (!pager || token.isCancelled()) co_return;
    Fetched fetched;
    std::optional<std::string> request = start;
    int requests = 0;
    try {
      for (;;) {
        WorksPage<Item> page = co_await fetch(request, token);
        if (token.isCancelled()) co_return;
        if (!pager || !pager->owns(generation)) co_return;
        if (pager->loops(page.cursor, request, fetched.seen, refresh)) {
          throw engine_bridge::APIError(engine_bridge::APIError::Kind::invalidResponse);
        }
        for (Item& item : page.items) fetched.items.push_back(std::move(item));
        if (fetched.items.empty() && page.cursor && ++requests < kMaxRequests) {
          request = page.cursor;
          continue;
        }
        fetched.next = std::move(page.cursor);
        break;
      }
    } catch (...) {
      if (pager) pager->fail(generation, token, std::current_exception(), start.has_value());
      co_return;
    }
    pager->publish(std::move(fetched), refresh);
  }

  void publish(Fetched fetched, bool refresh) {
    std::vector<Item> merged;
    if (!refresh) merged = items_;
    for (Item& item : fetched.items) merged.push_back(std::move(item));
    merged = unique(std::move(merged));
    setTrimmed((!refresh && trimmed()) || merged.size() > kMaxItems);
    const size_t dropped = merged.size() > kMaxItems ? merged.size() - kMaxItems : 0;
    items_.assign(std::make_move_iterator(merged.begin() + static_cast<ptrdiff_t>(dropped)),
                  std::make_move_iterator(merged.end()));
    emit itemsChanged();
    finishSuccess(std::move(fetched.next), std::move(fetched.seen), refresh);
  }

  // Keeps the first item of each identity, in order.
  std::vector<Item> unique(std::vector<Item> merged) const {
    std::unordered_set<std::string> kept;
    std::vector<Item> result;
    result.reserve(merged.size());
    for (Item& item : merged) {
      if (kept.insert(identity_(item)).second) result.push_back(std::move(item));
    }
    return result;
  }

  const Identity identity_;
  std::vector<Item> items_;
};

}  // namespace works
