#include "design/controls/avatar_view.h"

#include <gtest/gtest.h>

#include "design/controls/controls_test_support.h"
#include "design/controls/local_service_fixture.h"
#include "testing/event_loop.h"

namespace design {
namespace {

using testing::TestWindow;

// The outcomes of an avatar's loads, in order.
struct Ends {
  explicit Ends(AvatarView* avatar) {
    QObject::connect(avatar, &AvatarView::loadEnded, avatar,
                     [this](bool loaded) { outcomes.push_back(loaded); });
  }
  std::vector<bool> outcomes;
};

TEST(AvatarView, SourceAcceptsOnlyHttpsWithAHostAndNoCredentials) {
  const struct {
    std::optional<std::string> url;
    bool accepted;
  } cases[] = {
      {"https://cdn.example.com/a.png", true},
      {"https://127.0.0.1:8443/files/a.png?x=1", true},
      {std::nullopt, false},
      {"", false},
      {"http://cdn.example.com/a.png", false},
      {"HTTPS://cdn.example.com/a.png", false},
      {"Https://cdn.example.com/a.png", false},
      {"https://user@cdn.example.com/a.png", false},
      {"https://user:secret@cdn.example.com/a.png", false},
      {"https:///a.png", false},
      {"https:a.png", false},
      {" https://cdn.example.com/a.png", false},
      {"https://cdn.example.com/a b.png", false},
      {"https://[oops/a.png", false},
  };
  for (const auto& c : cases) {
    const auto source = avatarSource(c.url);
    EXPECT_EQ(source.has_value(), c.accepted) << c.url.value_or("(none)");
    if (source) {
      EXPECT_EQ(source->toString(), QString::fromStdString(*c.url));
    }
  }
}

TEST(AvatarView, InitialIsTheFirstGraphemeFullyUpperCased) {
  const struct {
    QString name;
    std::optional<QString> initial;
  } cases[] = {
      {"mina", "M"},
      {"  \u00e9lise", "\u00c9"},
      {"\u00dfeta", "SS"},
      {"e\u0301mile", "E\u0301"},
      {"\U0001F431 cat", "\U0001F431"},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(avatarInitial(c.name), c.initial) << c.name;
  AvatarView avatar(std::nullopt, "Mina", 64);
  EXPECT_DOUBLE_EQ(avatar.initialPointSize(), 24.32);
  EXPECT_DOUBLE_EQ(avatar.symbolPointSize(), 28.8);
  EXPECT_EQ(avatar.size(), QSize(64, 64));
  EXPECT_TRUE(testing::accessible(avatar)->state().invisible);
}

TEST(AvatarView, PlaceholderDrawsTheInitialOrThePersonInTheSecondaryColour) {
  for (const QString& name : {QString("Mina"), QString("  ")}) {
    TestWindow window;
    AvatarView avatar(std::nullopt, name, 64, &window);
    const QImage image = testing::render(avatar, Qt::white);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) inked += image.pixelColor(x, y).red() < 200 ? 1 : 0;
    }
    EXPECT_GT(inked, 20) << name;
  }
}

class AvatarLoading : public testing::LocalServiceTest {
 protected:
  AvatarLoading() {
    loader = new HttpsImageLoader(trust());
    HttpsImageLoader::install(window, loader);
    window.resize(200, 200);
    window.show();
  }

  std::string at(const std::string& path) const { return address(path); }

  TestWindow window;
  HttpsImageLoader* loader;
};

TEST_F(AvatarLoading, RefusedAddressesMakeNoRequest) {
  for (const std::string& url : {at("/files/demo-avatar.png").replace(0, 5, "http"),
                                 std::string("HTTPS") + at("/files/demo-avatar.png").substr(5),
                                 std::string("https://me@127.0.0.1/files/demo-avatar.png")}) {
    auto* avatar = new AvatarView(url, "Mina", 32, &window);
    avatar->show();
    ASSERT_TRUE(avatar->isVisible());
    testing_support::settle();
    EXPECT_FALSE(avatar->hasImage());
  }
  EXPECT_EQ(loader->requestCount(), 0);
}

TEST_F(AvatarLoading, AcceptedAddressLoadsOverHttpsAtTheShownSize) {
  auto* avatar = new AvatarView(at("/files/demo-avatar.png"), "Mina", 32, &window);
  Ends ended(avatar);
  avatar->show();
  ASSERT_TRUE(testing_support::runUntil([&] { return ended.outcomes.size() == 1; }));
  EXPECT_TRUE(ended.outcomes[0]);
  EXPECT_TRUE(avatar->hasImage());
  EXPECT_EQ(loader->requestCount(), 1);
  // A second view of the same image at the same size comes from the cache.
  auto* again = new AvatarView(at("/files/demo-avatar.png"), "Mina", 32, &window);
  again->show();
  EXPECT_TRUE(again->hasImage());
  EXPECT_EQ(loader->requestCount(), 1);
}

TEST_F(AvatarLoading, ReplyOverTheCapOrRedirectedToHttpKeepsThePlaceholder) {
  const std::string big = "/files/big-avatar.png";
  service_->script(big, local_service::Step::reply(200, std::string(3 * 1024 * 1024, 'x')));
  local_service::Step lying = local_service::Step::reply(200, std::string(3 * 1024 * 1024, 'x'));
  lying.chunked = true;
  service_->script("/files/chunked.png", lying);
  service_->script("/files/moved.png",
                   local_service::Step::redirect(302, "http://127.0.0.1:1/files/demo-avatar.png"));
  for (const std::string& path :
       {big, std::string("/files/chunked.png"), std::string("/files/moved.png")}) {
    auto* avatar = new AvatarView(at(path), "Mina", 32, &window);
    Ends ended(avatar);
    avatar->show();
    ASSERT_TRUE(testing_support::runUntil([&] { return ended.outcomes.size() == 1; })) << path;
    EXPECT_FALSE(ended.outcomes[0]) << path;
    EXPECT_FALSE(avatar->hasImage());
  }
}

TEST_F(AvatarLoading, NewSourceCancelsTheRunningRequest) {
  auto gate = std::make_shared<local_service::Gate>();
  local_service::Step held = local_service::Step::pass();
  held.gate = gate;
  service_->script("/files/demo-avatar.png", held);
  auto* avatar = new AvatarView(at("/files/demo-avatar.png"), "Mina", 48, &window);
  Ends ended(avatar);
  avatar->show();
  ASSERT_TRUE(testing_support::runUntil([&] { return loader->runningCount() == 1; }));
  avatar->setUrl(std::nullopt);
  EXPECT_EQ(loader->runningCount(), 0);
  gate->release();
  testing_support::settle();
  EXPECT_TRUE(ended.outcomes.empty());
  EXPECT_FALSE(avatar->hasImage());
}

}  // namespace
}  // namespace design
