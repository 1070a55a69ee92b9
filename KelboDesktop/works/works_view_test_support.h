// What the works page's offscreen tests share: a signed-in session over a
// provider the test answers by hand, the shipped English texts installed
// on a window the views live in, a virtual clock for the post page's
// entrance, and lists of made-up creations and posts. Pictures and movies
// the tests do not load have plain http addresses ("http://127.0.0.1:9/..."),
// which the loader and the movie surface refuse before any network use.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "design/app_localization.h"
#include "design/controls/controls_test_support.h"
#include "design/controls/limited_text.h"
#include "design/ui_environment.h"
#include "platform/async-core/clock.h"
#include "testing/event_loop.h"
#include "works/works_provider_fixture.h"
#include "works/works_session.h"
#include "works/works_view_context.h"

namespace works::testing {

using namespace std::chrono_literals;
using design::CopyKey;
using testing_support::settle;

inline account::LocalAccount signedIn() {
  account::LocalAccount made;
  made.id = "1001";
  made.sessionKey = "s1";
  return made;
}

inline WorkCreation namedCreation(std::string id, int64_t type, std::optional<std::string> name) {
  WorkCreation made = fixture::creation(std::move(id), type);
  made.name = std::move(name);
  return made;
}

inline std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> ids;
  for (int index = 0; index < count; ++index) ids.push_back(prefix + std::to_string(index));
  return ids;
}

class WorksPageTest : public ::testing::Test {
 protected:
  WorksPageTest() {
    session->configure(signedIn(), "en");
    design::UiEnvironment::Values values;
    values.strings = strings.get();
    design::UiEnvironment::install(window, values);
    window.resize(900, 700);
    context.entranceClock = &clock;
  }
  ~WorksPageTest() override { settle(); }

  QString text(CopyKey key) const { return strings->text(key); }

  // Answers the last call with a page of these creations or posts.
  void answerCreations(WorksPage<WorkCreation> page) {
    settle();
    ASSERT_FALSE(provider.calls.empty());
    provider.answer(provider.calls.size() - 1, std::move(page));
  }
  void answerPosts(WorksPage<WorkPost> page) {
    settle();
    ASSERT_FALSE(provider.calls.empty());
    provider.answer(provider.calls.size() - 1, std::move(page));
  }
  static void press(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&widget, static_cast<Qt::Key>(key), modifiers);
    settle();
  }

  testing_support::SettleOnExit settleOnExit;
  platform::async::VirtualClock clock{1000s};
  fixture::HeldWorks provider;
  std::unique_ptr<WorksSession> session = std::make_unique<WorksSession>(provider, clock);
  std::unique_ptr<design::AppLocalization> strings =
      std::make_unique<design::AppLocalization>(nullptr, std::filesystem::path(KELBO_RESOURCES),
                                                [] { return std::vector<std::string>{"en"}; });
  WorksViewContext context;
  QWidget window;
};

}  // namespace works::testing
