// What the works model's tests share: a provider whose replies the test
// hands out by hand, one call at a time, and a recorder of the pager's and
// the session's change signals in the order they came.
#pragma once

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/api_client_fixture.h"
#include "engine-bridge-core/api_error.h"
#include "platform/async/continuation.h"
#include "testing/event_loop.h"
#include "works/works_api.h"
#include "works/works_pager.h"
#include "works/works_session.h"

namespace works::fixture {

using platform::async::CancellationToken;
using platform::async::Continuation;

// Each call waits until the test answers it; a cancelled call ends as the
// REST client's does, with canceled, unless the test wants late replies.
class HeldWorks final : public WorksProvider {
 public:
  struct Call {
    std::string operation;  // "creations", "posts" or "post"
    std::optional<CreationFilter> filter;
    std::optional<std::string> cursor;
    std::string id;
    CancellationToken token;
    std::optional<Continuation<WorksPage<WorkCreation>>> creations;
    std::optional<Continuation<WorksPage<WorkPost>>> posts;
    std::optional<Continuation<WorkPost>> post;
  };

  // Ends every call still waiting, so that no task of a test is left
  // suspended, its frame unfreed, when the test ends.
  ~HeldWorks() override {
    const auto canceled =
        std::make_exception_ptr(engine_bridge::APIError(engine_bridge::APIError::Kind::canceled));
    for (const auto& call : calls) {
      if (call->creations) call->creations->fail(canceled);
      if (call->posts) call->posts->fail(canceled);
      if (call->post) call->post->fail(canceled);
    }
    testing_support::settle();
  }

  QCoro::Task<WorksPage<WorkCreation>> creations(CreationFilter filter,
                                                 std::optional<std::string> cursor,
                                                 CancellationToken token) override {
    auto call = record("creations", filter, std::move(cursor), {}, token);
    auto setup = [call](const Continuation<WorksPage<WorkCreation>>& c) { call->creations = c; };
    return held<WorksPage<WorkCreation>>(token, setup);
  }
  QCoro::Task<WorksPage<WorkPost>> posts(std::optional<std::string> cursor,
                                         CancellationToken token) override {
    auto call = record("posts", std::nullopt, std::move(cursor), {}, token);
    auto setup = [call](const Continuation<WorksPage<WorkPost>>& c) { call->posts = c; };
    return held<WorksPage<WorkPost>>(token, setup);
  }
  QCoro::Task<WorkPost> post(std::string id, CancellationToken token) override {
    auto call = record("post", std::nullopt, std::nullopt, std::move(id), token);
    auto setup = [call](const Continuation<WorkPost>& c) { call->post = c; };
    return held<WorkPost>(token, setup);
  }

  // Answers call `index` and lets the waiting tasks run.
  void answer(size_t index, WorksPage<WorkCreation> page) {
    ASSERT_TRUE(calls.at(index)->creations);
    calls[index]->creations->resume(std::move(page));
    testing_support::settle();
  }
  void answer(size_t index, WorksPage<WorkPost> page) {
    ASSERT_TRUE(calls.at(index)->posts);
    calls[index]->posts->resume(std::move(page));
    testing_support::settle();
  }
  void answer(size_t index, WorkPost post) {
    ASSERT_TRUE(calls.at(index)->post);
    calls[index]->post->resume(std::move(post));
    testing_support::settle();
  }
  template <typename Error>
  void fail(size_t index, Error error) {
    const auto failure = std::make_exception_ptr(std::move(error));
    const Call& call = *calls.at(index);
    if (call.creations) call.creations->fail(failure);
    if (call.posts) call.posts->fail(failure);
    if (call.post) call.post->fail(failure);
    testing_support::settle();
  }

  std::vector<std::shared_ptr<Call>> calls;
  // Calls made from now on wait for their answer even when cancelled.
  bool ignoresCancellation = false;

 private:
  std::shared_ptr<Call> record(std::string operation, std::optional<CreationFilter> filter,
                               std::optional<std::string> cursor, std::string id,
                               const CancellationToken& token) {
    auto call = std::make_shared<Call>();
    call->operation = std::move(operation);
    call->filter = filter;
    call->cursor = std::move(cursor);
    call->id = std::move(id);
    call->token = token;
    calls.push_back(call);
    return call;
  }

  template <typename T, typename Setup>
  QCoro::Task<T> held(CancellationToken token, Setup setup) {
    // A reply that is already on its way arrives whatever the caller does.
    if (ignoresCancellation) co_return co_await platform::async::suspend<T>(std::move(setup));
    try {
      co_return co_await platform::async::suspend<T>(std::move(token), std::move(setup));
    } catch (const platform::async::CancellationError&) {
      throw engine_bridge::APIError(engine_bridge::APIError::Kind::canceled);
    }
  }
};

inline WorkCreation creation(std::string id, int64_t type = 1) {
  WorkCreation made;
  made.id = std::move(id);
  made.type = type;
  return made;
}

inline WorkPost post(std::string id) {
  WorkPost made;
  made.id = std::move(id);
  return made;
}

// A post's element of text alone.
inline WorkPost::Element textElement(std::string text) {
  WorkPost::Element element;
  element.text = std::move(text);
  return element;
}

// Creations whose ids are the given texts, all of type 1.
inline WorksPage<WorkCreation> creations(const std::vector<std::string>& ids,
                                         std::optional<std::string> cursor = std::nullopt) {
  WorksPage<WorkCreation> page;
  for (const auto& id : ids) page.items.push_back(creation(id));
  page.cursor = std::move(cursor);
  return page;
}

inline WorksPage<WorkPost> posts(const std::vector<std::string>& ids,
                                 std::optional<std::string> cursor = std::nullopt) {
  WorksPage<WorkPost> page;
  for (const auto& id : ids) page.items.push_back(post(id));
  page.cursor = std::move(cursor);
  return page;
}

// The names of the change signals, in the order they were emitted.
class SignalRecorder {
 public:
  void watch(WorksPagerBase& pager, const std::string& prefix = "") {
    add(pager, &WorksPagerBase::itemsChanged, prefix + "items");
    add(pager, &WorksPagerBase::loadingChanged, prefix + "loading");
    add(pager, &WorksPagerBase::loadedChanged, prefix + "loaded");
    add(pager, &WorksPagerBase::errorChanged, prefix + "error");
    add(pager, &WorksPagerBase::cursorChanged, prefix + "cursor");
    add(pager, &WorksPagerBase::trimmedChanged, prefix + "trimmed");
    add(pager, &WorksPagerBase::scrollIDChanged, prefix + "scrollID");
  }
  void watch(WorksSession& session) {
    add(session, &WorksSession::sectionChanged, "section");
    add(session, &WorksSession::filterChanged, "filter");
    add(session, &WorksSession::previewChanged, "preview");
    add(session, &WorksSession::detailChanged, "detail");
    add(session, &WorksSession::detailErrorChanged, "detailError");
  }
  // What came since the last call.
  std::vector<std::string> take() { return std::exchange(names_, {}); }

 private:
  template <typename Object, typename Signal>
  void add(Object& object, Signal signal, std::string name) {
    QObject::connect(&object, signal, &object, [this, name] { names_.push_back(name); });
  }
  std::vector<std::string> names_;
};

}  // namespace works::fixture
