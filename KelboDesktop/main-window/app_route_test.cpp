/*
 * Checks the route table and its reverse lookup against expected values, and how ShellState
 * announces its assignments. The table test walks the expected rows and kAllRoutes by the same
 * index, so it fixes the order of the routes as well. The ShellState test needs no window: signal
 * spies count what the setters emit.
 */
#include "main-window/app_route.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "main-window/shell_state.h"

namespace main_window {
namespace {

using Screen = analytics::AnalyticsEvent::Screen;

TEST(AppRoute, EachRouteHasItsFacts) {
  struct Case {
    AppRoute route;
    std::string_view raw;
    design::CopyKey title;
    std::string_view selected;
    Screen screen;
  };
  const Case cases[] = {
      {AppRoute::companion, "companion", design::CopyKey::home, "house.fill", Screen::home},
      {AppRoute::works, "works", design::CopyKey::works, "square.grid.2x2.fill", Screen::works},
      {AppRoute::settings, "settings", design::CopyKey::settings, "gearshape.fill",
       Screen::settings},
      {AppRoute::account, "account", design::CopyKey::account, "person.crop.circle.fill",
       Screen::account},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(kAllRoutes[i], c.route);  // the sidebar's order
    EXPECT_EQ(rawValue(c.route), c.raw);
    EXPECT_EQ(routeFromRawValue(c.raw), c.route);
    EXPECT_EQ(titleKey(c.route), c.title);
    EXPECT_EQ(selectedSymbol(c.route), c.selected);
    EXPECT_EQ(screen(c.route), c.screen);
  }
}

TEST(AppRoute, OnlyTheExactRawValuesAreRoutes) {
  // The match is exact: a capital, a trailing space or the name of the title's key finds no route.
  for (std::string_view raw : {"", "Companion", "home", "works ", "account.fill"}) {
    EXPECT_EQ(routeFromRawValue(raw), std::nullopt) << raw;
  }
}

TEST(ShellState, StartsOnTheHomePageAndAnnouncesEveryAssignment) {
  ShellState state;
  EXPECT_EQ(state.route(), AppRoute::companion);
  EXPECT_FALSE(state.signingOut());
  QSignalSpy routes(&state, &ShellState::routeChanged);
  QSignalSpy signingOut(&state, &ShellState::signingOutChanged);

  state.setRoute(AppRoute::settings);
  // Assigning the route already set still emits, so the two calls count as 2; a listener that
  // wants only real changes must compare for itself.
  state.setRoute(AppRoute::settings);
  state.setSigningOut(true);

  EXPECT_EQ(routes.count(), 2);
  EXPECT_EQ(state.route(), AppRoute::settings);
  EXPECT_EQ(signingOut.count(), 1);
  EXPECT_TRUE(state.signingOut());
}

}  // namespace
}  // namespace main_window
