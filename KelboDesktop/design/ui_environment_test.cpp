#include "design/ui_environment.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace design {
namespace {

startup::AppConfiguration configuration() {
  startup::AppConfiguration value;
  value.bundleIdentifier = "app.kelbo.desktop";
  value.version = "2.4.0";
  return value;
}

TEST(UiEnvironment, UnderNoRootAWidgetGetsTheDefaults) {
  QWidget lone;
  const UiEnvironment environment(lone);
  EXPECT_EQ(environment.strings(), nullptr);
  EXPECT_EQ(environment.appConfiguration(), nullptr);
  EXPECT_EQ(environment.locale(), InterfaceLocale::system());
  EXPECT_EQ(environment.displayScale(), 1);
}

TEST(UiEnvironment, WidgetsFindTheNearestRootUpTheirParentChain) {
  AppLocalization strings(nullptr, std::nullopt, [] { return std::vector<std::string>{"ko"}; });
  QWidget window;
  QWidget page(&window);
  QWidget card(&page);
  QWidget panel(&card);
  UiEnvironment::install(
      window, {&strings, std::make_shared<startup::AppConfiguration>(configuration()), {}});

  const UiEnvironment deep(panel);
  EXPECT_EQ(deep.strings(), &strings);
  ASSERT_NE(deep.appConfiguration(), nullptr);
  EXPECT_EQ(*deep.appConfiguration(), configuration());
  // Without a locale of its own the environment follows the texts' language.
  EXPECT_EQ(deep.locale().identifier, "ko");
  strings.select("zh-tr");
  EXPECT_EQ(UiEnvironment(panel).locale().identifier, "zh-Hant");

  // A nearer root wins for its subtree only; installing again replaces.
  UiEnvironment::install(card, {nullptr, nullptr, InterfaceLocale::of(AppLanguage::Case::ja)});
  EXPECT_EQ(UiEnvironment(panel).strings(), nullptr);
  EXPECT_EQ(UiEnvironment(panel).locale().identifier, "ja");
  EXPECT_EQ(UiEnvironment(page).strings(), &strings);
  UiEnvironment::install(card, {&strings, nullptr, {}});
  EXPECT_EQ(UiEnvironment(panel).strings(), &strings);
  EXPECT_EQ(card.findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
}

TEST(UiEnvironment, TextsThatAreGoneReadAsNone) {
  QWidget window;
  auto strings = std::make_unique<AppLocalization>(nullptr, std::nullopt);
  UiEnvironment::install(window, {strings.get(), nullptr, {}});
  strings.reset();
  EXPECT_EQ(UiEnvironment(window).strings(), nullptr);
}

}  // namespace
}  // namespace design
